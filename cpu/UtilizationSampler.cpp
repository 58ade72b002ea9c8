#include "cpu/UtilizationSampler.h"

#include <algorithm>

namespace kestrune {

UtilizationSampler::UtilizationSampler(platform::ProcessorTimesSource& times, platform::ProcessorPlacement& processors,
                                       platform::AffinityMask affinityMask)
    : timesSource_(times), processors_(processors), affinityMask_(affinityMask) {
    times_.reserve(platform::kMaxProcessors);
    sample();
}

int UtilizationSampler::sample() {
    if (!timesSource_.processorTimes(times_)) return -1;

    const std::size_t n = std::min({static_cast<std::size_t>(std::max(processors_.processorCount(), 0)), times_.size(),
                                    static_cast<std::size_t>(platform::kMaxProcessors)});
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (affinityMask_ & (platform::AffinityMask{1} << i)) {
            idle += static_cast<std::uint64_t>(times_[i].idle);
            total += static_cast<std::uint64_t>(times_[i].kernel + times_[i].user);
        }
    }
    const auto dIdle = static_cast<std::int64_t>(idle - previousIdle_);
    const auto dTotal = static_cast<std::int64_t>(total - previousTotal_);
    previousIdle_ = idle;
    previousTotal_ = total;

    // No processor time passed (two calls within one tick of the counters), or the
    // counters went backwards: there is nothing new to measure, so the last value stands.
    if (dTotal <= 0) return previousResult_;

    // Integer arithmetic truncates exactly: 99.6 % idle is 99, so 1 % busy.
    const std::int64_t idlePercent = dIdle * 100 / dTotal;
    previousResult_ = static_cast<int>(std::clamp<std::int64_t>(100 - idlePercent, 0, 100));
    return previousResult_;
}

} // namespace kestrune
