#pragma once

#include "platform/Platform.h"
#include "sim/Clock.h"
#include "sim/Machine.h"

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kestrune::sim {

// The platform layer of a simulated machine. Each thread has its own affinity
// mask (the process mask until it sets one); the processor a thread runs on is
// the lowest processor in its mask, and CPUID answers for that processor.
class SimPlatform : public platform::Platform {
public:
    explicit SimPlatform(MachineDescription machine, std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>(),
                         std::shared_ptr<platform::Platform> host = nullptr);

    platform::AffinityMask setThreadAffinityMask(platform::AffinityMask mask) override;
    platform::AffinityMask processAffinityMask() override;
    bool setProcessAffinityMask(platform::AffinityMask mask) override;
    int processorCount() override;
    bool cpuidAvailable() override { return true; }
    platform::CpuidRegisters cpuid(std::uint32_t leaf) override;
    bool processorTimes(std::vector<platform::ProcessorTimes>& out) override;
    int osMajorVersion() override;
    bool isWow64Process() override { return machine_.wow64; }
    std::unique_ptr<platform::ToolsDevice> openToolsDevice(std::string_view interfaceGuid,
                                                           std::uint32_t& osError) override;

    const MachineDescription& machine() const { return machine_; }
    Clock& clock() { return *clock_; }

    // The OS index of the processor the calling thread runs on.
    int currentProcessor();
    // The calling thread's mask as it stands (the process mask when it set none).
    platform::AffinityMask threadAffinityMask();
    // The calling thread's mask when it last executed CPUID; tests use it to see pinning.
    platform::AffinityMask lastCpuidThreadMask();

private:
    platform::AffinityMask allProcessors() const;
    platform::AffinityMask threadMaskLocked(std::thread::id id) const;

    MachineDescription machine_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<platform::Platform> host_;  // for loads that follow the host; created on first use

    std::mutex mutex_;
    platform::AffinityMask processMask_;
    std::unordered_map<std::thread::id, platform::AffinityMask> threadMasks_;
    std::unordered_map<std::thread::id, platform::AffinityMask> lastCpuidMask_;
};

// Busy time (100 ns units) a load model accumulates from machine start to `now`.
std::int64_t busyTime(const LoadModel& load, std::int64_t now);

} // namespace kestrune::sim
