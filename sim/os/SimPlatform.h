#pragma once

#include "platform/Platform.h"
#include "sim/hardware/Clock.h"
#include "sim/hardware/ConfigPorts.h"
#include "sim/hardware/EcamWindow.h"
#include "sim/machine/Machine.h"
#include "sim/os/SimControlFile.h"
#include "sim/os/SimPowerSchemes.h"
#include "sim/hardware/SimHardware.h"
#include "sim/hardware/PstateHardware.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace kestrune::sim {

// The platform layer of a simulated machine. Each thread has its own affinity
// mask (the process mask until it sets one); the processor a thread runs on is
// the lowest processor in its mask, and CPUID answers for that processor. The
// tools device (a platform::ToolsDeviceServer per connection, over a
// SimToolsBackend) serves the machine's SimHardware, which this object owns
// together with the devices plugged into it: the north bridges, the
// configuration ports, the memory-mapped configuration window and the P-state
// registers with their governor.
//
// A processor whose load follows the host reads it from `host`, the real
// computer this one is simulated on; without one, such loads cannot be told
// (processorTimes fails and the governor sees them idle).
//
// Throws MachineError when the description cannot be built into hardware.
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
    platform::PowerSchemeFacility powerSchemeFacility() override { return powerSchemes_.facility(); }
    platform::PowerCallResult enumeratePowerSchemes(const platform::PowerSchemeVisitor& visit) override {
        return powerSchemes_.enumerate(visit);
    }
    platform::PowerCallResult activePowerScheme(std::uint32_t& index) override;
    platform::PowerCallResult setActivePowerScheme(std::uint32_t index) override;
    bool readCommandOutput(std::u16string_view command, std::size_t maxReads,
                           const platform::CommandOutputReader& read) override {
        return powerSchemes_.readCommandOutput(command, maxReads, read);
    }
    bool runCommand(std::u16string_view commandLine) override;
    // Where the machine can be changed from outside, a watch of its control file;
    // elsewhere none.
    std::unique_ptr<Subscription> announceSchemeChanges(std::function<void()> changed) override;

    // Lets the machine be changed from outside while it runs, through the files of
    // this process in `folder` (SimControlFile.h). Nothing is written there until
    // the machine is first used (its processor times or power schemes asked for),
    // so a copy that ends at once leaves nothing behind.
    void acceptOutsideControl(std::string folder);
    // Reads the control file when it was replaced since the last look and applies
    // it. Bad content is ignored with one line on standard error.
    void applyOutsideControl();
    // How many times the active scheme was changed from outside.
    std::uint64_t outsideSchemeChanges() const { return outsideSchemeChanges_.load(); }

    // The description the machine was made from, without the bytes of its memory
    // regions and firmware tables: those moved into hardware().
    const MachineDescription& machine() const { return machine_; }
    // The operating system's power schemes; a governor follows their activeKind().
    SimPowerSchemes& powerSchemes() { return powerSchemes_; }
    Clock& clock() { return *clock_; }
    SimHardware& hardware() { return *hardware_; }
    const EcamWindow& ecam() const { return *ecam_; }

    // How busy processor `processor` is at clock time `time`, in percent: the
    // load model's value at that moment ("varying"), its constant, or for
    // "host" the share of time the host processor was busy since the previous
    // question (since its start, the first time).
    double loadPercent(int processor, std::int64_t time);

    // The OS index of the processor the calling thread runs on.
    int currentProcessor();
    // The calling thread's mask as it stands (the process mask when it set none).
    platform::AffinityMask threadAffinityMask();
    // The calling thread's mask when it last executed CPUID; tests use it to see pinning.
    platform::AffinityMask lastCpuidThreadMask();

private:
    // A load given from outside: from `since` on, the processor is `percent` busy.
    struct LoadOverride {
        std::int64_t since = 0;
        std::int64_t busyAtSince = 0;
        double percent = 0.0;
    };

    platform::AffinityMask allProcessors() const;
    // The control file, at most every kControlLookPeriod (it is asked on every tick).
    void lookAtOutsideControl();
    // Creates the folder, removes what dead copies left and publishes the state, once.
    bool startOutsideControlLocked();
    void publishStateLocked();
    void publishState();
    std::optional<LoadOverride> loadOverride(int processor) const;
    static std::int64_t overriddenBusy(const LoadOverride& o, std::int64_t now);

    static constexpr std::chrono::milliseconds kControlLookPeriod{100};

    platform::AffinityMask threadMaskLocked(std::thread::id id) const;

    MachineDescription machine_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<platform::Platform> host_;  // for loads that follow the host; may be null
    SimPowerSchemes powerSchemes_;
    std::unique_ptr<SimHardware> hardware_;
    // Devices that plug handlers into hardware_; they go before it.
    std::unique_ptr<ConfigPorts> configPorts_;
    std::unique_ptr<EcamWindow> ecam_;
    std::unique_ptr<PstateHardware> pstates_;

    std::mutex mutex_;
    platform::AffinityMask processMask_;
    std::unordered_map<std::thread::id, platform::AffinityMask> threadMasks_;
    std::unordered_map<std::thread::id, platform::AffinityMask> lastCpuidMask_;
    std::vector<platform::ProcessorTimes> hostSeen_;  // the host's times at the last load question
    std::vector<double> hostShare_;                   // and the shares then, per host processor
    std::int64_t hostReadAt_ = 0;                     // machine time of the last read of the host's times

    // Outside control; empty folder: none.
    mutable std::mutex controlMutex_;
    std::string controlFolder_;
    bool controlStarted_ = false;
    std::optional<std::tuple<dev_t, ino_t, std::int64_t, off_t>> controlSeen_;  // the file last read
    std::uint64_t schemeSerialApplied_ = 0;
    std::chrono::steady_clock::time_point controlLookedAt_{};
    std::vector<std::optional<LoadOverride>> overrides_;  // by OS index
    std::atomic<std::uint64_t> outsideSchemeChanges_{0};
};

// Load in percent a load model gives at clock time `now` ("constant" and
// "varying"; 0 for "host", which follows the host instead).
double loadPercentAt(const LoadModel& load, std::int64_t now);

// Busy time (100 ns units) a load model accumulates from machine start to `now`.
std::int64_t busyTime(const LoadModel& load, std::int64_t now);

} // namespace kestrune::sim
