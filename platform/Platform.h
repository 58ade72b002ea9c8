#pragma once

#include "platform/ToolsDevice.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

class CpufreqGovernors;

// The way the operating system lets a program choose its power scheme.
enum class PowerSchemeFacility {
    None,              // there is none
    IndexedSchemes,    // power-management calls naming schemes by a small index (OS major version 5 and older)
    SchemeTool,        // the scheme tool, run by command line (OS major version 6 and later)
    CpufreqGovernors,  // the Linux cpufreq governors
};

// How a power-management call went.
enum class PowerCallResult {
    Done,
    Refused,      // the operating system said no
    Unavailable,  // the operating system has no such call
};

// Called once per power scheme with its index and name; returns whether to go on.
using PowerSchemeVisitor = std::function<bool(std::uint32_t index, std::u16string_view name)>;
// Called once per read from a command's output; returns whether to go on reading.
using CommandOutputReader = std::function<bool(std::u16string_view piece)>;

// A read from a command's output is one line with its line break, or a piece
// of a longer line of at most this many UTF-16 code units.
inline constexpr std::size_t kCommandReadUnits = 1023;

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

    // Power schemes. A platform without any of these facilities keeps the
    // answers below: none, unavailable, cannot be started.
    virtual PowerSchemeFacility powerSchemeFacility() { return PowerSchemeFacility::None; }

    // The index-based power-management calls. Scheme names are UTF-16.
    virtual PowerCallResult enumeratePowerSchemes(const PowerSchemeVisitor& /*visit*/) {
        return PowerCallResult::Unavailable;
    }
    virtual PowerCallResult activePowerScheme(std::uint32_t& /*index*/) { return PowerCallResult::Unavailable; }
    virtual PowerCallResult setActivePowerScheme(std::uint32_t /*index*/) { return PowerCallResult::Unavailable; }

    // The scheme tool. Runs `command` with its standard output in a pipe and
    // hands the output to `read`, one read at a time (see kCommandReadUnits),
    // at most `maxReads` times. False when the command could not be started.
    virtual bool readCommandOutput(std::u16string_view /*command*/, std::size_t /*maxReads*/,
                                   const CommandOutputReader& /*read*/) {
        return false;
    }
    // Starts `commandLine` without a window and waits until it has ended.
    // False when it could not be started.
    virtual bool runCommand(std::u16string_view /*commandLine*/) { return false; }

    // The cpufreq governors of the host, or null where there are none.
    virtual CpufreqGovernors* cpufreqGovernors() { return nullptr; }
};

} // namespace kestrune::platform
