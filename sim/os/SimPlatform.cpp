#include "sim/os/SimPlatform.h"

#include "platform/ToolsDeviceServer.h"
#include "sim/hardware/SimNorthBridge.h"
#include "sim/hardware/SimToolsBackend.h"
#include "sim/os/SimControlWatch.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::sim {

using platform::AffinityMask;

SimPlatform::SimPlatform(MachineDescription machine, std::shared_ptr<Clock> clock,
                         std::shared_ptr<platform::Platform> host)
    : machine_(std::move(machine)),
      clock_(std::move(clock)),
      host_(std::move(host)),
      powerSchemes_(machine_.powerSchemes, machine_.osMajorVersion) {
    hardware_ = std::make_unique<SimHardware>(machine_);
    for (std::size_t n = 0; n < machine_.nodes.size(); ++n) {
        SimNorthBridge::install(*hardware_, machine_, static_cast<int>(n));
    }
    // Registers the file lists in "pci" win over what a north bridge has by default.
    for (const PciFunctionDescription& f : machine_.pci) {
        for (const auto& [offset, value] : f.config) {
            hardware_->setStoredPci32(f.bus, f.device, f.function, offset, value);
        }
    }
    configPorts_ = std::make_unique<ConfigPorts>(*hardware_, [this] { return currentProcessor(); });
    ecam_ = std::make_unique<EcamWindow>(*hardware_, machine_, machine_.mcfgBase);
    pstates_ = std::make_unique<PstateHardware>(
        *hardware_, machine_, *clock_,
        [this](int processor, std::int64_t time) { return loadPercent(processor, time); },
        [this] { return powerSchemes_.activeKind(); });
    processMask_ = allProcessors();
}

AffinityMask SimPlatform::allProcessors() const {
    const auto n = machine_.processors.size();
    return n >= 64 ? ~AffinityMask{0} : (AffinityMask{1} << n) - 1;
}

AffinityMask SimPlatform::threadMaskLocked(std::thread::id id) const {
    const auto it = threadMasks_.find(id);
    return it == threadMasks_.end() ? processMask_ : it->second;
}

AffinityMask SimPlatform::setThreadAffinityMask(AffinityMask mask) {
    std::lock_guard lock(mutex_);
    if (mask == 0 || (mask & ~processMask_) != 0) return 0;
    const auto id = std::this_thread::get_id();
    const AffinityMask previous = threadMaskLocked(id);
    // A thread back on the process mask needs no entry: threads that come and go
    // leave nothing behind once they have put their mask back.
    if (mask == processMask_) {
        threadMasks_.erase(id);
    } else {
        threadMasks_[id] = mask;
    }
    return previous;
}

AffinityMask SimPlatform::processAffinityMask() {
    std::lock_guard lock(mutex_);
    return processMask_;
}

bool SimPlatform::setProcessAffinityMask(AffinityMask mask) {
    std::lock_guard lock(mutex_);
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
        // Kept for tests to look at; bounded, since threads may come and go without end.
        if (lastCpuidMask_.size() >= 1024) lastCpuidMask_.clear();
        lastCpuidMask_[std::this_thread::get_id()] = mask;
    }
    const auto& leaves = machine_.processors[static_cast<std::size_t>(std::countr_zero(mask))].cpuid;
    const auto it = leaves.find(leaf);
    return it == leaves.end() ? platform::CpuidRegisters{} : it->second;
}

std::int64_t busyTime(const LoadModel& load, std::int64_t now) {
    const double t = static_cast<double>(now);
    switch (load.kind) {
    case LoadModel::Kind::Constant:
        return static_cast<std::int64_t>(t * load.percent / 100.0);
    case LoadModel::Kind::Varying: {
        // load(τ) = mid + amp·sin(2πτ/P + 2πφ); its integral from 0 to t in closed form,
        // so that the result is exact however rarely it is asked for.
        const double mid = (load.minPercent + load.maxPercent) / 200.0;
        const double amp = (load.maxPercent - load.minPercent) / 200.0;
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

double loadPercentAt(const LoadModel& load, std::int64_t now) {
    switch (load.kind) {
    case LoadModel::Kind::Constant:
        return load.percent;
    case LoadModel::Kind::Varying: {
        // The integrand of busyTime at `now`.
        const double mid = (load.minPercent + load.maxPercent) / 2.0;
        const double amp = (load.maxPercent - load.minPercent) / 2.0;
        const double cycles = static_cast<double>(now) / (load.periodSeconds * 1e7) + load.phase;
        const double phase = 2.0 * std::numbers::pi * cycles;
        return mid + amp * std::sin(phase);
    }
    case LoadModel::Kind::Host:
        break;
    }
    return 0.0;
}

double SimPlatform::loadPercent(int processor, std::int64_t time) {
    if (processor < 0 || processor >= static_cast<int>(machine_.processors.size())) return 0.0;
    if (const auto o = loadOverride(processor)) return o->percent;
    const LoadModel& load = machine_.processors[static_cast<std::size_t>(processor)].load;
    if (load.kind != LoadModel::Kind::Host) return loadPercentAt(load, time);

    std::shared_ptr<platform::Platform> host;
    {
        std::lock_guard lock(mutex_);
        // The governor asks for every tick it catches up on; the host's counters are
        // read at most every 50 ms and the share found then stands for them all.
        const std::int64_t readAt = clock_->now();
        if (!hostShare_.empty() && readAt - hostReadAt_ < 500'000) {
            const std::size_t h = load.hostProcessor >= 0 ? static_cast<std::size_t>(load.hostProcessor)
                                                          : static_cast<std::size_t>(processor);
            return hostShare_[h % hostShare_.size()];
        }
        hostReadAt_ = readAt;
        host = host_;
    }
    std::vector<platform::ProcessorTimes> now;
    if (!host || !host->processorTimes(now) || now.empty()) return 0.0;
    const std::size_t h = load.hostProcessor >= 0 ? static_cast<std::size_t>(load.hostProcessor) % now.size()
                                                  : static_cast<std::size_t>(processor) % now.size();
    std::lock_guard lock(mutex_);
    if (hostSeen_.size() != now.size()) {
        hostSeen_.assign(now.size(), {});
        hostShare_.assign(now.size(), 0.0);
    }
    // Every host processor's share is brought up to date, since the next questions
    // within 50 ms are answered from them. Kernel time includes idle time, as the
    // operating system counts it.
    for (std::size_t i = 0; i < now.size(); ++i) {
        const auto& before = hostSeen_[i];
        const double total = static_cast<double>((now[i].kernel - before.kernel) + (now[i].user - before.user));
        const double idle = static_cast<double>(now[i].idle - before.idle);
        // Asked again before the host counted much more time: the last share still holds.
        if (total >= 1e5) {
            hostShare_[i] = std::clamp(100.0 * (total - idle) / total, 0.0, 100.0);
            hostSeen_[i] = now[i];
        }
    }
    return hostShare_[h];
}

bool SimPlatform::processorTimes(std::vector<platform::ProcessorTimes>& out) {
    lookAtOutsideControl();
    const std::int64_t now = clock_->now();
    std::vector<platform::ProcessorTimes> hostTimes;
    bool haveHost = false;
    out.assign(machine_.processors.size(), {});
    for (std::size_t i = 0; i < machine_.processors.size(); ++i) {
        const LoadModel& load = machine_.processors[i].load;
        const auto o = loadOverride(static_cast<int>(i));
        if (!o && load.kind == LoadModel::Kind::Host) {
            if (!haveHost) {
                if (!host_ || !host_->processorTimes(hostTimes) || hostTimes.empty()) return false;
                haveHost = true;
            }
            const std::size_t h = load.hostProcessor >= 0
                                      ? static_cast<std::size_t>(load.hostProcessor) % hostTimes.size()
                                      : i % hostTimes.size();
            out[i] = hostTimes[h];
            continue;
        }
        const std::int64_t busy = o ? overriddenBusy(*o, now) : busyTime(load, now);
        // A fixed share of the busy time is spent in the kernel, the rest in user mode.
        const std::int64_t kernelBusy = busy / 4;
        out[i].idle = now - busy;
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
    const bool sameGuid = platform::isToolsDeviceInterface(interfaceGuid);
    if (!sameGuid || hardware_->deviceAbsent()) {
        osError = platform::kErrorFileNotFound;
        return nullptr;
    }
    osError = 0;
    return std::make_unique<platform::ToolsDeviceServer>(std::make_unique<SimToolsBackend>(
        *hardware_, [this] { return currentProcessor(); }, [this] { return threadAffinityMask(); }));
}

platform::PowerCallResult SimPlatform::activePowerScheme(std::uint32_t& index) {
    // The index-based way is polled: a scheme changed from outside shows at the next question.
    lookAtOutsideControl();
    return powerSchemes_.active(index);
}

platform::PowerCallResult SimPlatform::setActivePowerScheme(std::uint32_t index) {
    const platform::PowerCallResult result = powerSchemes_.setActive(index);
    if (result == platform::PowerCallResult::Done) publishState();
    return result;
}

bool SimPlatform::runCommand(std::u16string_view commandLine) {
    const bool ran = powerSchemes_.runCommand(commandLine);
    if (ran) publishState();
    return ran;
}

// --- outside control -------------------------------------------------------------

void SimPlatform::acceptOutsideControl(std::string folder) {
    std::lock_guard lock(controlMutex_);
    controlFolder_ = std::move(folder);
    controlStarted_ = false;
    controlSeen_.reset();
}

bool SimPlatform::startOutsideControlLocked() {
    if (controlFolder_.empty()) return false;
    if (controlStarted_) return true;
    controlStarted_ = true;
    // The runtime folder is the user's alone; so is this one.
    if (mkdir(controlFolder_.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "kestrune: the simulated machine cannot be changed from outside: cannot create %s\n",
                     controlFolder_.c_str());
        controlFolder_.clear();
        return false;
    }
    removeStaleControlFiles(controlFolder_);
    publishStateLocked();
    return true;
}

void SimPlatform::publishStateLocked() {
    if (controlFolder_.empty() || !controlStarted_) return;
    ControlState state;
    state.machine = machine_.name;
    state.osMajorVersion = machine_.osMajorVersion;
    state.processors = processorCount();
    state.schemes = powerSchemes_.names();
    state.active = powerSchemes_.activeName();
    std::string error;
    if (!writeFileAtomically(statePath(controlFolder_, getpid()), controlStateJson(state), error)) {
        std::fprintf(stderr, "kestrune: %s\n", error.c_str());
    }
}

void SimPlatform::publishState() {
    std::lock_guard lock(controlMutex_);
    publishStateLocked();
}

void SimPlatform::lookAtOutsideControl() {
    {
        std::lock_guard lock(controlMutex_);
        if (controlFolder_.empty()) return;
        const auto now = std::chrono::steady_clock::now();
        if (controlStarted_ && now - controlLookedAt_ < kControlLookPeriod) return;
        controlLookedAt_ = now;
    }
    applyOutsideControl();
}

void SimPlatform::applyOutsideControl() {
    std::lock_guard lock(controlMutex_);
    if (!startOutsideControlLocked()) return;
    const std::string path = controlPath(controlFolder_, getpid());
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        controlSeen_.reset();
        return;
    }
    // Every write replaces the file, so a file read before is known by its identity.
    const auto seen = std::make_tuple(st.st_dev, st.st_ino,
                                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                                      st.st_size);
    if (controlSeen_ == seen) return;
    controlSeen_ = seen;

    std::string error;
    const auto text = readControlFile(path, error);
    std::optional<ControlRequest> request;
    if (text) request = parseControlRequest(*text, processorCount(), error);
    if (!request) {
        std::fprintf(stderr, "kestrune: %s is ignored: %s\n", printableText(path).c_str(),
                     printableText(error).c_str());
        return;
    }

    if (request->scheme && request->schemeSerial != schemeSerialApplied_) {
        schemeSerialApplied_ = request->schemeSerial;
        const std::string before = powerSchemes_.activeName();
        if (!powerSchemes_.selectByName(*request->scheme)) {
            std::fprintf(stderr, "kestrune: %s is ignored: this machine has no power scheme \"%s\"\n",
                         printableText(path).c_str(), printableText(*request->scheme).c_str());
        } else if (powerSchemes_.activeName() != before) {
            ++outsideSchemeChanges_;
        }
    }

    const std::int64_t now = clock_->now();
    overrides_.resize(machine_.processors.size());
    for (std::size_t i = 0; i < overrides_.size(); ++i) {
        const auto wanted = request->loads.find(static_cast<int>(i));
        auto& current = overrides_[i];
        if (wanted == request->loads.end()) continue;  // a load once given stays for the run
        if (current && current->percent == wanted->second) continue;
        const LoadModel& load = machine_.processors[i].load;
        // The busy time goes on from where it is, so the processor's times never run backwards.
        const std::int64_t busy = current ? overriddenBusy(*current, now)
                                          : load.kind == LoadModel::Kind::Host ? 0 : busyTime(load, now);
        current = LoadOverride{now, busy, wanted->second};
    }
    publishStateLocked();
}

std::optional<SimPlatform::LoadOverride> SimPlatform::loadOverride(int processor) const {
    std::lock_guard lock(controlMutex_);
    if (processor < 0 || static_cast<std::size_t>(processor) >= overrides_.size()) return std::nullopt;
    return overrides_[static_cast<std::size_t>(processor)];
}

std::int64_t SimPlatform::overriddenBusy(const LoadOverride& o, std::int64_t now) {
    const std::int64_t elapsed = std::max<std::int64_t>(0, now - o.since);
    return o.busyAtSince + static_cast<std::int64_t>(static_cast<double>(elapsed) * o.percent / 100.0);
}

std::unique_ptr<platform::PowerSchemeAnnouncements::Subscription>
SimPlatform::announceSchemeChanges(std::function<void()> changed) {
    std::string folder;
    {
        std::lock_guard lock(controlMutex_);
        if (!startOutsideControlLocked()) return nullptr;
        folder = controlFolder_;
    }
    std::string error;
    auto watch = SimControlWatch::start(
        folder, std::to_string(getpid()) + ".control", [this] { applyOutsideControl(); },
        [this] { return outsideSchemeChanges(); }, std::move(changed), error);
    if (!watch) std::fprintf(stderr, "kestrune: changes of the power scheme from outside are not told: %s\n", error.c_str());
    return watch;
}

} // namespace kestrune::sim
