#pragma once

#include "platform/CpufreqGovernors.h"
#include "platform/Platform.h"
#include "platform/ToolsServiceWire.h"

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrune::platform {

// The real Linux host: sched_setaffinity for masks, the CPUID instruction,
// /proc/stat for processor times, uname for the version.
//
// Power schemes: the host has neither the index-based power-management calls
// nor the scheme tool; where cpufreq is present its governors are the schemes.
//
// Linux has no process-wide affinity of its own: every thread has a mask.
// The process mask is therefore kept here; setting it applies it to every
// thread of the process, as the Windows call this layer stands in for does.
//
// A thread's own mask is kept here as well, and the thread is not moved for it:
// moving a thread to another processor and back costs far more than the
// hardware access it is pinned for. What needs the processor itself names it
// instead (requestProcessor): the tools device's MSR requests, which the kernel
// runs on that processor. Only CPUID must execute there; the thread is moved
// for it when its answer for that processor is not known yet, and back when it
// next sets its mask. The masks the program reads back are the ones it set.
//
// The tools device is opened through the device files under `deviceRoot` when
// this process may use them, else through kestrune-toolsd's socket at
// `toolsSocket`; when neither can be had it is missing.
class HostPlatform final : public Platform {
public:
    // `procRoot` is where /proc is mounted, `cpuRoot` the kernel's CPU directory
    // in sysfs; tests point them, and `deviceRoot` and `toolsSocket`, at fake trees.
    explicit HostPlatform(std::string procRoot = "/proc", std::string cpuRoot = "/sys/devices/system/cpu",
                          std::string deviceRoot = "", std::string toolsSocket = kToolsServiceSocket);

    AffinityMask setThreadAffinityMask(AffinityMask mask) override;
    AffinityMask processAffinityMask() override;
    bool setProcessAffinityMask(AffinityMask mask) override;
    int processorCount() override;
    bool cpuidAvailable() override;
    CpuidRegisters cpuid(std::uint32_t leaf) override;
    bool processorTimes(std::vector<ProcessorTimes>& out) override;
    int osMajorVersion() override;
    // A 64-bit build on a 64-bit kernel: never a 32-bit process on a 64-bit system.
    bool isWow64Process() override { return false; }
    std::unique_ptr<ToolsDevice> openToolsDevice(std::string_view interfaceGuid,
                                                           std::uint32_t& osError) override;
    PowerSchemeFacility powerSchemeFacility() override;
    PowerCallResult enumeratePowerSchemes(const PowerSchemeVisitor& visit) override;
    PowerCallResult activePowerScheme(std::uint32_t& index) override;
    PowerCallResult setActivePowerScheme(std::uint32_t index) override;
    bool readCommandOutput(std::u16string_view command, std::size_t maxReads,
                           const CommandOutputReader& read) override;
    bool runCommand(std::u16string_view commandLine) override;
    CpufreqGovernorControl* cpufreqGovernors() override;
    // Where the governors are the power schemes, a watch of them (CpufreqGovernorWatch).
    std::unique_ptr<Subscription> announceSchemeChanges(std::function<void()> changed) override;

    // The processor the calling thread's hardware requests are for: where it
    // runs when that lies in the mask it set, else the lowest processor of that mask.
    int requestProcessor();

private:
    // A thread that set a mask of its own.
    struct ThreadState {
        AffinityMask asked = 0;
        AffinityMask resting = 0;  // the kernel's mask for it before CPUID moved it
        bool moved = false;        // the kernel holds it on `asked` (for CPUID)
    };
    // CPUID answers of a processor are the same each time; at most this many are kept.
    static constexpr std::size_t kMaxCpuidAnswers = 4096;

    std::string procRoot_;
    std::string deviceRoot_;
    std::string toolsSocket_;
    CpufreqGovernors cpufreq_;
    std::mutex mutex_;
    std::atomic<bool> toldProcessorLimit_{false};
    AffinityMask processMask_ = 0;
    std::map<pid_t, ThreadState> threads_;  // by thread id
    std::map<std::pair<int, std::uint32_t>, CpuidRegisters> cpuidAnswers_;  // by processor and leaf
};

// How many of the `online` processors the program handles: at most
// kMaxProcessors. The first time there are more (`told` still false) it says so
// on standard error, once, rather than leaving processors out without a word.
int handledProcessorCount(long online, std::atomic<bool>& told);

// Parses the text of /proc/stat into per-processor times (100 ns units), indexed
// by the kernel's processor number. `ticksPerSecond` is USER_HZ. Lines that do
// not describe a processor are ignored; at most kMaxProcessors entries are kept.
bool parseProcStat(const std::string& text, long ticksPerSecond, std::vector<ProcessorTimes>& out);

} // namespace kestrune::platform
