#pragma once

#include <cstdint>
#include <vector>

namespace kestrune::platform {

// Times one processor has spent since boot, in 100 ns units.
// `kernel` includes `idle`, so kernel + user is all the time that passed.
struct ProcessorTimes {
    std::int64_t idle = 0;
    std::int64_t kernel = 0;
    std::int64_t user = 0;
};

// The operating system's per-processor time counters.
class ProcessorTimesSource {
public:
    virtual ~ProcessorTimesSource() = default;

    // One entry per processor, indexed by the OS processor index.
    // False when the operating system cannot tell.
    virtual bool processorTimes(std::vector<ProcessorTimes>& out) = 0;
};

} // namespace kestrune::platform
