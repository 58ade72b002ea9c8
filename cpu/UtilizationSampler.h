#pragma once

#include "cpu/ProcessorTimesSample.h"
#include "platform/ProcessorPlacement.h"

#include <cstdint>

namespace kestrune {

// The load of the processors in a mask (in practice one core), in whole percent,
// over the time since this sampler's previous call, read from a sample of every
// processor's times that all the cores share.
class UtilizationSampler {
public:
    // The first value covers the time since construction: the shared sample is
    // taken now unless it has been taken already (by the start-up that made the
    // samplers, once for all of them). `times` must outlive the sampler.
    UtilizationSampler(ProcessorTimesSample& times, platform::AffinityMask affinityMask);

    // Percent busy since the previous call; -1 when the operating system cannot tell.
    // Reads the shared sample when this sampler has not read it yet; a sampler that
    // has (a caller that did not take a sample for its tick) takes a fresh one first.
    int sample();

    platform::AffinityMask affinityMask() const { return affinityMask_; }

private:
    // The load since the baseline, from the shared sample as it stands; moves the baseline.
    int fromSample();

    ProcessorTimesSample& times_;
    platform::AffinityMask affinityMask_;
    std::uint64_t seen_ = 0;  // the serial of the sample this sampler read last
    std::uint64_t previousIdle_ = 0;
    std::uint64_t previousTotal_ = 0;
    int previousResult_ = 0;
};

} // namespace kestrune
