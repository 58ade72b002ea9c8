#include "cpu/ProcessorTimesSample.h"

#include <algorithm>
#include <bit>

namespace kestrune {

ProcessorTimesSample::ProcessorTimesSample(platform::ProcessorTimesSource& times,
                                           platform::ProcessorPlacement& processors)
    : source_(times), processors_(processors) {
    times_.reserve(platform::kMaxProcessors);
}

bool ProcessorTimesSample::take() {
    ++serial_;
    valid_ = source_.processorTimes(times_);
    held_ = 0;
    if (!valid_) return false;
    const std::size_t n = std::min({static_cast<std::size_t>(std::max(processors_.processorCount(), 0)), times_.size(),
                                    static_cast<std::size_t>(platform::kMaxProcessors)});
    held_ = n >= static_cast<std::size_t>(platform::kMaxProcessors) ? ~platform::AffinityMask{0}
                                                                   : (platform::AffinityMask{1} << n) - 1;
    return true;
}

void ProcessorTimesSample::sum(platform::AffinityMask mask, std::uint64_t& idle, std::uint64_t& total) const {
    idle = 0;
    total = 0;
    // Only the processors asked for are visited: one for a core's load.
    for (platform::AffinityMask left = mask & held_; left != 0; left &= left - 1) {
        const auto& t = times_[static_cast<std::size_t>(std::countr_zero(left))];
        idle += static_cast<std::uint64_t>(t.idle);
        total += static_cast<std::uint64_t>(t.kernel + t.user);
    }
}

} // namespace kestrune
