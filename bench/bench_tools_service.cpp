// The host platform's refresh path over a fake device tree: before and after
// threads stopped moving for their pins, directly and through kestrune-toolsd,
// and one MSR read's round trip through the service against the direct read.
//
// One core's refresh is what a core panel asks every 200 ms: the operating
// point (MSR C001_0071h), the frequency (which asks CPUID for the family) and,
// with argument 1, the load. Successive refreshes take the processors in turn, as
// a tick of the full view walks its panels; each round begins with the tick's one
// read of /proc/stat, whose cost its cores' iterations share. "service_us" is the
// processor time the service's thread spent per iteration.

#include "cpu/CoreIdentity.h"
#include "cpu/Family10hPstateRegisters.h"
#include "cpu/ProcessorTimesSample.h"
#include "cpu/UtilizationSampler.h"
#include "hw/CpuidAccess.h"
#include "hw/DriverMsrAccess.h"
#include "hw/ToolsDriverClient.h"
#include "platform/HostPlatform.h"
#include "platform/HostToolsBackend.h"
#include "platform/ToolsDeviceServer.h"
#include "platform/ToolsSocketDevice.h"
#include "toolsd/ToolsService.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cpuid.h>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace kestrune;
namespace fs = std::filesystem;

constexpr std::uint32_t kStatusMsr = 0xC0010071;

// MSR files for every processor this process may run on.
class FakeTree {
public:
    FakeTree() {
        root_ = fs::temp_directory_path() / ("kestrune-bench-tree-" + std::to_string(getpid()));
        for (int cpu : cpus()) {
            const fs::path msr = root_ / "dev/cpu" / std::to_string(cpu) / "msr";
            fs::create_directories(msr.parent_path());
            const int fd = ::open(msr.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const std::uint64_t value = 0x0000003C40000C10ull;
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = pwrite(fd, &value, sizeof value, kStatusMsr);
                ::close(fd);
            }
        }
    }
    ~FakeTree() { fs::remove_all(root_); }
    std::string root() const { return root_.string(); }

    static std::vector<int> cpus() {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        std::vector<int> out;
        for (int i = 0; i < platform::kMaxProcessors; ++i) {
            if (CPU_ISSET(i, &set)) out.push_back(i);
        }
        return out;
    }

private:
    fs::path root_;
};

const FakeTree& tree() {
    static const FakeTree t;
    return t;
}

// The host as it was before: every pin moves the thread (sched_setaffinity),
// CPUID runs where the thread is, MSRs come from the processor it runs on.
class MigratingHost final : public platform::ProcessorPlacement, public platform::ToolsDeviceOpener {
public:
    platform::AffinityMask setThreadAffinityMask(platform::AffinityMask mask) override {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0; i < platform::kMaxProcessors; ++i) {
            if (mask & (platform::AffinityMask{1} << i)) CPU_SET(i, &set);
        }
        sched_setaffinity(0, sizeof set, &set);
        return mask;
    }
    platform::AffinityMask processAffinityMask() override { return host_.processAffinityMask(); }
    bool setProcessAffinityMask(platform::AffinityMask mask) override { return host_.setProcessAffinityMask(mask); }
    int processorCount() override { return host_.processorCount(); }
    bool cpuidAvailable() override { return true; }
    platform::CpuidRegisters cpuid(std::uint32_t leaf) override {
        platform::CpuidRegisters r;
        __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
        return r;
    }
    std::unique_ptr<platform::ToolsDevice> openToolsDevice(std::string_view, std::uint32_t& osError) override {
        auto backend = platform::HostToolsBackend::open(tree().root(), osError);
        if (!backend) return nullptr;
        return std::make_unique<platform::ToolsDeviceServer>(std::move(backend));
    }
    platform::HostPlatform& times() { return host_; }

private:
    platform::HostPlatform host_;
};

// kestrune-toolsd over the fake tree, in a thread of this process.
class Service {
public:
    Service()
        : socket_((fs::temp_directory_path() / ("kestrune-bench-" + std::to_string(getpid()) + ".sock")).string()) {
        hardware_ = std::make_unique<platform::HostToolsBackend>(tree().root(), [this] { return context_.processor; });
        ::unlink(socket_.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd, 128);
        toolsd::ServiceOptions options;
        options.group = getgid();
        service_ = std::make_unique<toolsd::ToolsService>(fd, *hardware_, policy_, context_, options, nullptr);
        thread_ = std::thread([this] { service_->run(); });
    }
    ~Service() {
        service_->stop();
        thread_.join();
        ::unlink(socket_.c_str());
    }
    const std::string& socket() const { return socket_; }

private:
    std::string socket_;
    toolsd::RequestContext context_;
    std::unique_ptr<platform::HostToolsBackend> hardware_;
    toolsd::ServicePolicy policy_{toolsd::FirmwareAreas({}, {}), toolsd::EcamWindows()};
    std::unique_ptr<toolsd::ToolsService> service_;
    std::thread thread_;
};

// One core's refresh objects: its MSR access, identity and registers, and its load.
struct CorePanel {
    CorePanel(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
              ProcessorTimesSample& times, int cpu)
        : msr(devices, placement, info(cpu)),
          cpuid(placement, cpu),
          identity(&cpuid, nullptr, nullptr),
          registers(&msr, nullptr, info(cpu), &identity),
          load(times, platform::AffinityMask{1} << cpu) {
        registers.setUsePstateMsrs(false);
    }
    static CoreInfo info(int cpu) {
        CoreInfo c;
        c.osProcessorIndex = cpu;
        return c;
    }
    DriverMsrAccess msr;
    NativeCpuidAccess cpuid;
    CoreIdentity identity;
    Family10hPstateRegisters registers;
    UtilizationSampler load;
};

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The processor time the other threads of this process (the service's) spent per
// iteration, in microseconds, as counter "service_us".
class ServiceTime {
public:
    ServiceTime() : process_(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID)), thread_(cpuSeconds(CLOCK_THREAD_CPUTIME_ID)) {}
    void report(benchmark::State& state) const {
        const double others = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_) -
                              (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread_);
        const auto iterations = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
        state.counters["service_us"] = others * 1e6 / iterations;
    }

private:
    double process_;
    double thread_;
};

void refreshInTurn(benchmark::State& state, platform::ToolsDeviceOpener& devices,
                   platform::ProcessorPlacement& placement, platform::ProcessorTimesSource& times,
                   bool throughService = false) {
    ProcessorTimesSample sample(times, placement);
    std::vector<std::unique_ptr<CorePanel>> panels;
    for (int cpu : FakeTree::cpus()) panels.push_back(std::make_unique<CorePanel>(devices, placement, sample, cpu));
    const bool withLoad = state.range(0) != 0;
    std::size_t next = 0;
    const ServiceTime service;
    for (auto _ : state) {
        if (withLoad && next == 0) sample.take();
        CorePanel& p = *panels[next];
        next = (next + 1) % panels.size();
        const PstateRecord record = p.registers.currentOperatingPoint(false);
        benchmark::DoNotOptimize(p.registers.frequencyMhz(record));
        benchmark::DoNotOptimize(p.registers.coreVoltage(record));
        if (withLoad) benchmark::DoNotOptimize(p.load.sample());
    }
    state.counters["processors"] = static_cast<double>(panels.size());
    if (throughService) service.report(state);
}

void BM_CoreRefreshMovingThreads(benchmark::State& state) {
    MigratingHost host;
    refreshInTurn(state, host, host, host.times());
}
BENCHMARK(BM_CoreRefreshMovingThreads)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CoreRefreshKeptThreads(benchmark::State& state) {
    platform::HostPlatform host("/proc", "/sys/devices/system/cpu", tree().root(), "/nonexistent.sock");
    refreshInTurn(state, host, host, host);
}
BENCHMARK(BM_CoreRefreshKeptThreads)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CoreRefreshThroughService(benchmark::State& state) {
    Service service;
    platform::HostPlatform host("/proc", "/sys/devices/system/cpu", tree().root() + "/not-here", service.socket());
    refreshInTurn(state, host, host, host, true);
}
BENCHMARK(BM_CoreRefreshThroughService)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The client's readMsr, over the device files in this process or through the service.
void msrReads(benchmark::State& state, platform::ToolsDeviceOpener& devices, bool throughService = false) {
    ToolsDriverClient client(devices);
    if (!client.open()) {
        state.SkipWithError("no device");
        return;
    }
    std::uint64_t value = 0;
    const ServiceTime service;
    for (auto _ : state) {
        client.readMsr(kStatusMsr, 0, 0, value);
        benchmark::DoNotOptimize(value);
    }
    if (throughService) service.report(state);
}

void BM_MsrReadDirect(benchmark::State& state) {
    platform::HostPlatform host("/proc", "/sys/devices/system/cpu", tree().root(), "/nonexistent.sock");
    msrReads(state, host);
}
BENCHMARK(BM_MsrReadDirect)->Unit(benchmark::kMicrosecond);

void BM_MsrReadThroughService(benchmark::State& state) {
    Service service;
    platform::HostPlatform host("/proc", "/sys/devices/system/cpu", tree().root() + "/not-here", service.socket());
    msrReads(state, host, true);
}
BENCHMARK(BM_MsrReadThroughService)->Unit(benchmark::kMicrosecond);

} // namespace
