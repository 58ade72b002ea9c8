#pragma once

#include "platform/CpufreqGovernorControl.h"
#include "platform/PowerSchemeAnnouncements.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::platform {

// Tells when a cpufreq governor changes. sysfs attributes raise no inotify
// events, so a thread of its own reads every processor's governor once per
// period and calls `changed` when the readings differ from the last ones. A
// round is a few small reads; between rounds the thread sleeps.
class CpufreqGovernorWatch final : public PowerSchemeAnnouncements::Subscription {
public:
    // Often enough that a change shows within a second.
    static constexpr std::chrono::milliseconds kDefaultPeriod{500};

    // The first reading is taken here, so every change after construction is told.
    CpufreqGovernorWatch(const CpufreqGovernorControl& governors, std::function<void()> changed,
                         std::chrono::milliseconds period = kDefaultPeriod);
    // Stops the thread and waits for it.
    ~CpufreqGovernorWatch() override;

    CpufreqGovernorWatch(const CpufreqGovernorWatch&) = delete;
    CpufreqGovernorWatch& operator=(const CpufreqGovernorWatch&) = delete;

private:
    // Each online processor with cpufreq and its governor, in processor order.
    std::vector<std::pair<int, std::string>> read() const;
    void run();

    const CpufreqGovernorControl& governors_;
    std::function<void()> changed_;
    const std::chrono::milliseconds period_;
    std::vector<std::pair<int, std::string>> last_;  // the watch thread's alone once it runs
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything it uses exists
};

} // namespace kestrune::platform
