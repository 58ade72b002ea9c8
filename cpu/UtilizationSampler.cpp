#include "cpu/UtilizationSampler.h"

#include <algorithm>

namespace kestrune {

UtilizationSampler::UtilizationSampler(ProcessorTimesSample& times, platform::AffinityMask affinityMask)
    : times_(times), affinityMask_(affinityMask) {
    if (times_.serial() == 0) times_.take();
    seen_ = times_.serial();
    // Counted like any other reading, from a baseline of zero: until time passes, the
    // last value is the load since the processors started.
    fromSample();
}

int UtilizationSampler::sample() {
    if (times_.serial() == seen_) times_.take();
    seen_ = times_.serial();
    return fromSample();
}

int UtilizationSampler::fromSample() {
    if (!times_.valid()) return -1;

    std::uint64_t idle = 0;
    std::uint64_t total = 0;
    times_.sum(affinityMask_, idle, total);
    const auto dIdle = static_cast<std::int64_t>(idle - previousIdle_);
    const auto dTotal = static_cast<std::int64_t>(total - previousTotal_);
    previousIdle_ = idle;
    previousTotal_ = total;

    // No processor time passed (two calls within one tick of the counters), or the
    // counters went backwards: there is nothing new to measure, so the last value stands.
    if (dTotal <= 0) return previousResult_;

    // Integer arithmetic truncates exactly: 99.6 % idle is 99, so 1 % busy. The
    // product wraps as the processor's multiply does, without overflowing a signed type.
    const auto idleTimes100 = static_cast<std::int64_t>(static_cast<std::uint64_t>(dIdle) * 100u);
    const std::int64_t idlePercent = idleTimes100 / dTotal;
    previousResult_ = static_cast<int>(std::clamp<std::int64_t>(100 - idlePercent, 0, 100));
    return previousResult_;
}

} // namespace kestrune
