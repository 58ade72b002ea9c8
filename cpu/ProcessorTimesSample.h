#pragma once

#include "platform/ProcessorPlacement.h"
#include "platform/ProcessorTimesSource.h"

#include <cstdint>
#include <vector>

namespace kestrune {

// Every processor's times as the operating system gave them at one moment: one
// read of all of them (on the host one read of /proc/stat) that the load of each
// core is then worked out from. A display takes one per tick and lets every
// core's UtilizationSampler read it, so a core's refresh costs the same however
// many processors the machine has.
class ProcessorTimesSample {
public:
    // Takes nothing yet: the first take() is the first sample.
    ProcessorTimesSample(platform::ProcessorTimesSource& times, platform::ProcessorPlacement& processors);
    ProcessorTimesSample(const ProcessorTimesSample&) = delete;
    ProcessorTimesSample& operator=(const ProcessorTimesSample&) = delete;

    // Reads every processor's times once. False when the operating system cannot
    // tell; the sample then holds nothing until the next take that succeeds.
    bool take();

    // Counts the takes, failed ones included: a reader that has seen this number
    // has read the sample as it stands.
    std::uint64_t serial() const { return serial_; }
    bool valid() const { return valid_; }

    // Idle and total time (kernel + user, as the counters give them) summed over the
    // processors of `mask` that the sample holds: those below the processor count the
    // operating system offers and below kMaxProcessors. Unsigned, so the sums wrap
    // as the counters would rather than overflow.
    void sum(platform::AffinityMask mask, std::uint64_t& idle, std::uint64_t& total) const;

private:
    platform::ProcessorTimesSource& source_;
    platform::ProcessorPlacement& processors_;
    std::vector<platform::ProcessorTimes> times_;  // reused: no allocation on the refresh path
    platform::AffinityMask held_ = 0;              // the processors `sum` counts
    std::uint64_t serial_ = 0;
    bool valid_ = false;
};

} // namespace kestrune
