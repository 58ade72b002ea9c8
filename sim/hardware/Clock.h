#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kestrune::sim {

// Time as the simulated machine sees it, in 100 ns units since the machine started.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now() = 0;
};

class SteadyClock final : public Clock {
public:
    std::int64_t now() override {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A clock that moves only when told to; tests use it to make loads exact.
class ManualClock final : public Clock {
public:
    std::int64_t now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::int64_t units) {
        std::lock_guard lock(mutex_);
        now_ += units;
    }

private:
    std::mutex mutex_;
    std::int64_t now_ = 0;
};

} // namespace kestrune::sim
