#include "platform/HostPlatform.h"

#include "platform/CpufreqGovernorWatch.h"
#include "platform/HostToolsBackend.h"
#include "platform/ToolsDeviceServer.h"
#include "platform/ToolsSocketDevice.h"

#include <cpuid.h>
#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrune::platform {

namespace {

AffinityMask toMask(const cpu_set_t& set) {
    AffinityMask mask = 0;
    for (int i = 0; i < kMaxProcessors; ++i) {
        if (CPU_ISSET(i, &set)) mask |= AffinityMask{1} << i;
    }
    return mask;
}

cpu_set_t toSet(AffinityMask mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < kMaxProcessors; ++i) {
        if (mask & (AffinityMask{1} << i)) CPU_SET(i, &set);
    }
    return set;
}

bool threadMask(pid_t tid, AffinityMask& mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(tid, sizeof set, &set) != 0) return false;
    mask = toMask(set);
    return true;
}

bool setThreadMask(pid_t tid, AffinityMask mask) {
    const cpu_set_t set = toSet(mask);
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

pid_t currentThread() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool singleProcessor(AffinityMask mask) {
    return mask != 0 && (mask & (mask - 1)) == 0;
}

int lowestProcessor(AffinityMask mask) {
    for (int i = 0; i < kMaxProcessors; ++i) {
        if (mask & (AffinityMask{1} << i)) return i;
    }
    return -1;
}

} // namespace

HostPlatform::HostPlatform(std::string procRoot, std::string cpuRoot, std::string deviceRoot,
                           std::string toolsSocket)
    : procRoot_(std::move(procRoot)),
      deviceRoot_(std::move(deviceRoot)),
      toolsSocket_(std::move(toolsSocket)),
      cpufreq_(std::move(cpuRoot)) {
    threadMask(0, processMask_);
}

AffinityMask HostPlatform::setThreadAffinityMask(AffinityMask mask) {
    if (mask == 0) return 0;
    const pid_t tid = currentThread();
    std::lock_guard lock(mutex_);
    if ((mask & ~processMask_) != 0) return 0;
    AffinityMask kernel = 0;
    auto it = threads_.find(tid);
    AffinityMask previous = 0;
    if (it != threads_.end()) {
        previous = it->second.asked;
        if (it->second.moved) {
            // CPUID held it on one processor; it goes back to where it was allowed to run.
            setThreadMask(0, it->second.resting);
            it->second.moved = false;
        }
        kernel = it->second.resting;
    } else {
        if (!threadMask(0, kernel)) return 0;
        previous = kernel;
    }
    if (mask == kernel) {
        // Nothing left to remember: the thread's mask is the kernel's again.
        if (it != threads_.end()) threads_.erase(it);
        return previous;
    }
    ThreadState& state = it != threads_.end() ? it->second : threads_[tid];
    state.asked = mask;
    state.resting = kernel;
    return previous;
}

AffinityMask HostPlatform::processAffinityMask() {
    std::lock_guard lock(mutex_);
    return processMask_;
}

bool HostPlatform::setProcessAffinityMask(AffinityMask mask) {
    if (mask == 0) return false;
    const std::string taskDir = procRoot_ + "/self/task";
    bool ok = true;
    if (DIR* dir = opendir(taskDir.c_str())) {
        // A process has few threads; the bound only guards against a runaway directory.
        int seen = 0;
        while (dirent* entry = readdir(dir)) {
            if (++seen > 65536) break;
            char* end = nullptr;
            const long tid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0') continue;
            ok = setThreadMask(static_cast<pid_t>(tid), mask) && ok;
        }
        closedir(dir);
    } else {
        ok = setThreadMask(0, mask);
    }
    if (ok) {
        std::lock_guard lock(mutex_);
        processMask_ = mask;
        // Every thread follows the new mask, whatever it had set.
        threads_.clear();
    }
    return ok;
}

int handledProcessorCount(long online, std::atomic<bool>& told) {
    if (online < 1) return 1;
    if (online <= kMaxProcessors) return static_cast<int>(online);
    if (!told.exchange(true)) {
        std::fprintf(stderr,
                     "kestrune: this computer has %ld processors, but ORV Kestrune can show at most %d: "
                     "processors %d to %ld are left out\n",
                     online, kMaxProcessors, kMaxProcessors, online - 1);
    }
    return kMaxProcessors;
}

int HostPlatform::processorCount() {
    return handledProcessorCount(sysconf(_SC_NPROCESSORS_ONLN), toldProcessorLimit_);
}

bool HostPlatform::cpuidAvailable() {
    // On x86-64 CPUID always exists; the EFLAGS ID-bit test is what a 32-bit
    // build would need, and __get_cpuid_max performs it where it matters.
    return __get_cpuid_max(0, nullptr) != 0;
}

namespace {

CpuidRegisters executeCpuid(std::uint32_t leaf) {
    CpuidRegisters r;
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

} // namespace

CpuidRegisters HostPlatform::cpuid(std::uint32_t leaf) {
    std::lock_guard lock(mutex_);
    const auto it = threads_.find(currentThread());
    // A thread with no mask of its own runs where the kernel lets it, as it asked.
    if (it == threads_.end()) return executeCpuid(leaf);
    ThreadState& state = it->second;
    const bool one = singleProcessor(state.asked);
    const std::pair<int, std::uint32_t> key{lowestProcessor(state.asked), leaf};
    if (one) {
        if (const auto known = cpuidAnswers_.find(key); known != cpuidAnswers_.end()) return known->second;
    }
    if (!state.moved && (state.resting & ~state.asked) != 0) {
        // The instruction answers for the processor it executes on: the thread must be there.
        if (!setThreadMask(0, state.asked)) return executeCpuid(leaf);
        state.moved = true;
    }
    const CpuidRegisters r = executeCpuid(leaf);
    if (one && cpuidAnswers_.size() < kMaxCpuidAnswers) cpuidAnswers_.emplace(key, r);
    return r;
}

int HostPlatform::requestProcessor() {
    const int cpu = sched_getcpu();
    AffinityMask asked = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = threads_.find(currentThread());
        // A thread with no mask of its own runs inside the kernel's mask for it.
        if (it == threads_.end()) return cpu;
        asked = it->second.asked;
    }
    if (cpu >= 0 && cpu < kMaxProcessors && (asked & (AffinityMask{1} << cpu))) return cpu;
    return lowestProcessor(asked);
}

bool parseProcStat(const std::string& text, long ticksPerSecond, std::vector<ProcessorTimes>& out) {
    if (ticksPerSecond <= 0) return false;
    const std::int64_t unit = 10'000'000 / ticksPerSecond;  // 100 ns units per tick
    std::vector<ProcessorTimes> times;
    std::istringstream in(text);
    std::string line;
    bool any = false;
    int lines = 0;
    while (std::getline(in, line) && ++lines <= 4096) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream fields(line.substr(3));
        long long index = -1;
        long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
        fields >> index >> user >> nice >> system >> idle;
        if (!fields || index < 0) continue;
        fields >> iowait >> irq >> softirq;  // absent on very old kernels
        if (index >= kMaxProcessors) continue;
        if (times.size() <= static_cast<std::size_t>(index)) times.resize(static_cast<std::size_t>(index) + 1);
        ProcessorTimes& t = times[static_cast<std::size_t>(index)];
        t.idle = (idle + iowait) * unit;
        t.kernel = (system + irq + softirq) * unit + t.idle;
        t.user = (user + nice) * unit;
        any = true;
    }
    if (!any) return false;
    out = std::move(times);
    return true;
}

bool HostPlatform::processorTimes(std::vector<ProcessorTimes>& out) {
    std::ifstream file(procRoot_ + "/stat");
    if (!file) return false;
    // /proc/stat is a few kilobytes; read it in small pieces, at most 1 MiB of it.
    std::string text;
    char chunk[16384];
    while (text.size() < (1u << 20) && (file.read(chunk, sizeof chunk) || file.gcount() > 0)) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    return parseProcStat(text, sysconf(_SC_CLK_TCK), out);
}

int HostPlatform::osMajorVersion() {
    utsname name{};
    if (uname(&name) != 0) return 0;
    return std::atoi(name.release);
}

std::unique_ptr<ToolsDevice> HostPlatform::openToolsDevice(std::string_view interfaceGuid, std::uint32_t& osError) {
    const bool sameGuid = isToolsDeviceInterface(interfaceGuid);
    if (!sameGuid) {
        osError = kErrorFileNotFound;
        return nullptr;
    }
    const auto processor = [this] { return requestProcessor(); };
    if (auto backend = HostToolsBackend::open(deviceRoot_, osError, processor)) {
        return std::make_unique<ToolsDeviceServer>(std::move(backend));
    }
    // Not allowed to use the device files (an ordinary user) or none there: the
    // privileged service, when it is installed and lets this user in.
    const std::uint32_t direct = osError;
    if (auto service = ToolsSocketDevice::connect(toolsSocket_, processor, osError)) return service;
    // Without the service, why the device files could not be used is the answer.
    osError = direct;
    return nullptr;
}

PowerSchemeFacility HostPlatform::powerSchemeFacility() {
    return cpufreq_.processors().empty() ? PowerSchemeFacility::None : PowerSchemeFacility::CpufreqGovernors;
}

PowerCallResult HostPlatform::enumeratePowerSchemes(const PowerSchemeVisitor&) {
    return PowerCallResult::Unavailable;
}

PowerCallResult HostPlatform::activePowerScheme(std::uint32_t&) {
    return PowerCallResult::Unavailable;
}

PowerCallResult HostPlatform::setActivePowerScheme(std::uint32_t) {
    return PowerCallResult::Unavailable;
}

bool HostPlatform::readCommandOutput(std::u16string_view, std::size_t, const CommandOutputReader&) {
    // There is no scheme tool on this host, and no other command is run through this layer.
    return false;
}

bool HostPlatform::runCommand(std::u16string_view) {
    return false;
}

CpufreqGovernorControl* HostPlatform::cpufreqGovernors() {
    return cpufreq_.processors().empty() ? nullptr : &cpufreq_;
}

std::unique_ptr<PowerSchemeAnnouncements::Subscription> HostPlatform::announceSchemeChanges(
    std::function<void()> changed) {
    if (powerSchemeFacility() != PowerSchemeFacility::CpufreqGovernors) return nullptr;
    return std::make_unique<CpufreqGovernorWatch>(cpufreq_, std::move(changed));
}

} // namespace kestrune::platform
