#include "platform/CpufreqGovernorWatch.h"

namespace kestrune::platform {

CpufreqGovernorWatch::CpufreqGovernorWatch(const CpufreqGovernorControl& governors, std::function<void()> changed,
                                           std::chrono::milliseconds period)
    : governors_(governors), changed_(std::move(changed)), period_(period), last_(read()),
      thread_([this] { run(); }) {}

CpufreqGovernorWatch::~CpufreqGovernorWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::vector<std::pair<int, std::string>> CpufreqGovernorWatch::read() const {
    std::vector<std::pair<int, std::string>> reading;
    for (const int cpu : governors_.processors()) reading.emplace_back(cpu, governors_.governor(cpu));
    return reading;
}

void CpufreqGovernorWatch::run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
        // The files are read without the lock, so that stopping never waits for sysfs.
        lock.unlock();
        std::vector<std::pair<int, std::string>> now = read();
        const bool differs = now != last_;
        if (differs) last_ = std::move(now);
        lock.lock();
        // Told under the lock: the destructor cannot return while an announcement is being made.
        if (differs && !stopping_) changed_();
    }
}

} // namespace kestrune::platform
