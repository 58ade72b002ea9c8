#pragma once

#include "platform/ToolsDevice.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// Affinity masks are 32 bits wide: processors 0 to 31 can be addressed.
using AffinityMask = std::uint32_t;
inline constexpr int kMaxProcessors = 32;

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Times one processor has spent since boot, in 100 ns units.
// `kernel` includes `idle`, so kernel + user is all the time that passed.
struct ProcessorTimes {
    std::int64_t idle = 0;
    std::int64_t kernel = 0;
    std::int64_t user = 0;
};

// The operating-system facilities the processor model needs, in our own terms.
// One implementation talks to the real host, the other is a simulated machine;
// nothing above this layer knows which one it has.
class Platform {
public:
    virtual ~Platform() = default;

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

    // One entry per processor, indexed by the OS processor index.
    // False when the operating system cannot tell.
    virtual bool processorTimes(std::vector<ProcessorTimes>& out) = 0;

    virtual int osMajorVersion() = 0;

    // Whether this is a 32-bit process running on a 64-bit operating system.
    // Such a process may reach physical addresses that a 32-bit system cannot.
    virtual bool isWow64Process() { return false; }

    // Finds the device that offers `interfaceGuid` and opens one connection to
    // it; null with an OS error code when there is none or it cannot be opened.
    virtual std::unique_ptr<ToolsDevice> openToolsDevice(std::string_view interfaceGuid, std::uint32_t& osError) = 0;
};

} // namespace kestrune::platform
