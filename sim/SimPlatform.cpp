/*
 * Simulates a machine's platform layer: affinity masks, CPUID, processor times, the OS version and
 * the tools device, all answered from a machine description. The process mask starts with every
 * processor. A thread that has set no mask of its own follows the process mask, and changing the
 * process mask drops every thread's own mask. CPUID answers for the lowest processor in the
 * caller's mask and records that mask for tests. Processor times come from closed-form load models
 * or from a host platform created on first use, all read at one clock instant.
 */
#include "sim/SimPlatform.h"

#include "platform/HostPlatform.h"
#include "sim/SimToolsDevice.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <numbers>

namespace kestrune::sim {

using platform::AffinityMask;

SimPlatform::SimPlatform(MachineDescription machine, std::shared_ptr<Clock> clock,
                         std::shared_ptr<platform::Platform> host)
    : machine_(std::move(machine)),
      clock_(std::move(clock)),
      host_(std::move(host)),
      powerSchemes_(machine_.powerSchemes, machine_.osMajorVersion) {
    hardware_ = std::make_unique<SimHardware>(machine_);
    // The process starts with every simulated processor in its mask.
    processMask_ = allProcessors();
}

AffinityMask SimPlatform::allProcessors() const {
    const auto n = machine_.processors.size();
    // One bit per processor, processor i at bit i: 4 processors give (1 << 4) - 1 = 0xF; from 32
    // on, all 32 low bits are set.
    return n >= 32 ? 0xFFFFFFFFu : (AffinityMask{1} << n) - 1;
}

// Caller must hold mutex_; falls back to the process mask for threads that never set their own.
AffinityMask SimPlatform::threadMaskLocked(std::thread::id id) const {
    const auto it = threadMasks_.find(id);
    return it == threadMasks_.end() ? processMask_ : it->second;
}

AffinityMask SimPlatform::setThreadAffinityMask(AffinityMask mask) {
    std::lock_guard lock(mutex_);
    // A mask that is empty or names a processor outside the process mask is refused with 0 and
    // changes nothing.
    if (mask == 0 || (mask & ~processMask_) != 0) return 0;
    const auto id = std::this_thread::get_id();
    const AffinityMask previous = threadMaskLocked(id);
    threadMasks_[id] = mask;
    // The previous mask is the process mask when this thread had none of its own.
    return previous;
}

AffinityMask SimPlatform::processAffinityMask() {
    std::lock_guard lock(mutex_);
    return processMask_;
}

bool SimPlatform::setProcessAffinityMask(AffinityMask mask) {
    std::lock_guard lock(mutex_);
    // Checked against every simulated processor, not against the current process mask, so a
    // process can widen its mask again.
    if (mask == 0 || (mask & ~allProcessors()) != 0) return false;
    processMask_ = mask;
    threadMasks_.clear();  // every thread of the process follows the new mask
    return true;
}

int SimPlatform::processorCount() {
    return static_cast<int>(machine_.processors.size());
}

AffinityMask SimPlatform::threadAffinityMask() {
    std::lock_guard lock(mutex_);
    return threadMaskLocked(std::this_thread::get_id());
}

int SimPlatform::currentProcessor() {
    // The lowest set bit is the processor: mask 0b0110 gives processor 1.
    return std::countr_zero(threadAffinityMask());
}

AffinityMask SimPlatform::lastCpuidThreadMask() {
    std::lock_guard lock(mutex_);
    const auto it = lastCpuidMask_.find(std::this_thread::get_id());
    return it == lastCpuidMask_.end() ? 0 : it->second;
}

platform::CpuidRegisters SimPlatform::cpuid(std::uint32_t leaf) {
    AffinityMask mask;
    {
        std::lock_guard lock(mutex_);
        mask = threadMaskLocked(std::this_thread::get_id());
        // Recorded under the same lock as the read, so lastCpuidThreadMask sees the exact mask
        // this call used.
        lastCpuidMask_[std::this_thread::get_id()] = mask;
    }
    // Answers for the lowest processor in the mask, the same one currentProcessor reports.
    const auto& leaves = machine_.processors[static_cast<std::size_t>(std::countr_zero(mask))].cpuid;
    const auto it = leaves.find(leaf);
    // A leaf the processor does not describe reads as all-zero registers.
    return it == leaves.end() ? platform::CpuidRegisters{} : it->second;
}

std::int64_t busyTime(const LoadModel& load, std::int64_t now) {
    const double t = static_cast<double>(now);
    switch (load.kind) {
    case LoadModel::Kind::Constant:
        // Busy time is the elapsed time scaled by the percentage: 25% after 1e7 units (one second)
        // gives 2.5e6.
        return static_cast<std::int64_t>(t * load.percent / 100.0);
    case LoadModel::Kind::Varying: {
        // load(τ) = mid + amp·sin(2πτ/P + 2πφ); its integral from 0 to t in closed form,
        // so that the result is exact however rarely it is asked for.
        const double mid = (load.minPercent + load.maxPercent) / 200.0;
        // minPercent 20 and maxPercent 60 give mid 0.4 and amp 0.2. After a whole period, t = P,
        // the cosines match and busy is exactly 0.4·P.
        const double amp = (load.maxPercent - load.minPercent) / 200.0;
        // Seconds to 100 ns units.
        const double period = load.periodSeconds * 1e7;
        const double w = 2.0 * std::numbers::pi / period;
        const double phi = 2.0 * std::numbers::pi * load.phase;
        const double busy = mid * t - amp / w * (std::cos(w * t + phi) - std::cos(phi));
        return static_cast<std::int64_t>(busy);
    }
    case LoadModel::Kind::Host:
        break;
    }
    return 0;
}

bool SimPlatform::processorTimes(std::vector<platform::ProcessorTimes>& out) {
    // The clock is read once, so every processor's times refer to the same instant.
    const std::int64_t now = clock_->now();
    std::vector<platform::ProcessorTimes> hostTimes;
    bool haveHost = false;
    out.assign(machine_.processors.size(), {});
    for (std::size_t i = 0; i < machine_.processors.size(); ++i) {
        const LoadModel& load = machine_.processors[i].load;
        if (load.kind == LoadModel::Kind::Host) {
            if (!haveHost) {
                {
                    std::lock_guard lock(mutex_);
                    // The host platform is created under the lock so that concurrent callers
                    // create it only once.
                    if (!host_) host_ = std::make_shared<platform::HostPlatform>();
                }
                // The host is asked once per call, and all host-following processors share the
                // answer. A failure or an empty answer fails the whole call.
                if (!host_->processorTimes(hostTimes) || hostTimes.empty()) return false;
                haveHost = true;
            }
            const std::size_t h = load.hostProcessor >= 0 ? static_cast<std::size_t>(load.hostProcessor) % hostTimes.size()
                                                          : i % hostTimes.size();
            out[i] = hostTimes[h];
            continue;
        }
        const std::int64_t busy = busyTime(load, now);
        // A fixed share of the busy time is spent in the kernel, the rest in user mode.
        const std::int64_t kernelBusy = busy / 4;
        out[i].idle = now - busy;
        // Kernel time includes idle time. At now = 1e7 and busy = 4e6: idle 6e6, kernel 7e6, user
        // 3e6, so kernel + user equals now.
        out[i].kernel = out[i].idle + kernelBusy;
        out[i].user = busy - kernelBusy;
    }
    return true;
}

int SimPlatform::osMajorVersion() {
    return machine_.osMajorVersion;
}

std::unique_ptr<platform::ToolsDevice> SimPlatform::openToolsDevice(std::string_view interfaceGuid,
                                                                    std::uint32_t& osError) {
    const std::string_view ours = platform::kToolsDeviceInterfaceGuid;
    const bool sameGuid = std::equal(interfaceGuid.begin(), interfaceGuid.end(), ours.begin(), ours.end(),
                                     [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) ==
                                                                 std::toupper(static_cast<unsigned char>(b)); });
    if (!sameGuid || hardware_->deviceAbsent()) {
        // A wrong interface or an absent device looks like a missing file to the caller.
        osError = platform::kErrorFileNotFound;
        return nullptr;
    }
    osError = 0;
    // The device is given this platform and its simulated hardware.
    return std::make_unique<SimToolsDevice>(*this, *hardware_);
}

} // namespace kestrune::sim
