#pragma once

#include <cstdint>

namespace kestrune::platform {

// Affinity masks are 64 bits wide: processors 0 to 63 can be addressed. A
// four-socket server of these families has 48 cores; a system with more
// processors than this is told so once, and the rest are left out.
using AffinityMask = std::uint64_t;
inline constexpr int kMaxProcessors = 64;

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Which processors the program may run on, which one a thread runs on, and
// CPUID there. CPUID belongs here because it answers for the processor the
// calling thread has been placed on.
class ProcessorPlacement {
public:
    virtual ~ProcessorPlacement() = default;

    // Sets the calling thread's affinity and returns the mask it had before,
    // or 0 when the mask was refused (empty, or outside the process mask).
    virtual AffinityMask setThreadAffinityMask(AffinityMask mask) = 0;
    virtual AffinityMask processAffinityMask() = 0;
    // Sets the mask of the whole process; every thread of it follows.
    virtual bool setProcessAffinityMask(AffinityMask mask) = 0;
    // Logical processors the operating system offers, at most kMaxProcessors.
    virtual int processorCount() = 0;

    // Whether the processor has the CPUID instruction at all.
    virtual bool cpuidAvailable() = 0;
    // CPUID with EAX = leaf and ECX = 0, on the processor the calling thread runs on.
    virtual CpuidRegisters cpuid(std::uint32_t leaf) = 0;
};

} // namespace kestrune::platform
