#pragma once

#include "platform/CpufreqGovernors.h"
#include "platform/Platform.h"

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
class HostPlatform final : public Platform {
public:
    // `procRoot` is where /proc is mounted, `cpuRoot` the kernel's CPU directory
    // in sysfs; tests point them at fake trees.
    explicit HostPlatform(std::string procRoot = "/proc", std::string cpuRoot = "/sys/devices/system/cpu");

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

private:
    std::string procRoot_;
    CpufreqGovernors cpufreq_;
    std::mutex mutex_;
    AffinityMask processMask_ = 0;
};

// Parses the text of /proc/stat into per-processor times (100 ns units), indexed
// by the kernel's processor number. `ticksPerSecond` is USER_HZ. Lines that do
// not describe a processor are ignored; at most kMaxProcessors entries are kept.
bool parseProcStat(const std::string& text, long ticksPerSecond, std::vector<ProcessorTimes>& out);

} // namespace kestrune::platform
