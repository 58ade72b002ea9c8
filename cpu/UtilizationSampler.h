#pragma once

#include "platform/ProcessorPlacement.h"
#include "platform/ProcessorTimesSource.h"

#include <cstdint>
#include <vector>

namespace kestrune {

// The load of the processors in a mask (in practice one core), in whole
// percent, over the time since the previous call by any caller.
class UtilizationSampler {
public:
    // Takes a first sample at once, so the first value covers the time since construction.
    // Only processors below the count `processors` offers are counted.
    UtilizationSampler(platform::ProcessorTimesSource& times, platform::ProcessorPlacement& processors,
                       platform::AffinityMask affinityMask);

    // Percent busy since the previous call; -1 when the operating system cannot tell.
    int sample();

    platform::AffinityMask affinityMask() const { return affinityMask_; }

private:
    platform::ProcessorTimesSource& timesSource_;
    platform::ProcessorPlacement& processors_;
    platform::AffinityMask affinityMask_;
    std::uint64_t previousIdle_ = 0;
    std::uint64_t previousTotal_ = 0;
    int previousResult_ = 0;
    std::vector<platform::ProcessorTimes> times_;  // reused: no allocation on the refresh path
};

} // namespace kestrune
