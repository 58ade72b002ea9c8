// The processor model's costs: one core's refresh (what a core panel asks
// every 200 ms) and the whole start-up, for machines of growing size.

#include "BenchMachines.h"
#include "cpu/PlatformStartup.h"
#include "sim/machine/MachineFile.h"
#include "sim/os/SimPlatform.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using namespace kestrune;

constexpr const char* kMovingLoad = R"({"kind": "varying", "min": 5, "max": 95, "periodSeconds": 2})";

class QuietMessages final : public UserMessages {
public:
    void critical(const std::string& text) override { throw std::runtime_error(text); }
};

// One core's refresh on a machine of `range(0)` cores whose loads move: the
// operating point, frequency, voltage and load of each core in turn, as one tick
// of the display walks the panels. Every iteration is one core; a tick's shared
// work (the processors' times) is counted in the iterations of its cores.
void BM_CoreRefresh(benchmark::State& state) {
    const int processors = static_cast<int>(state.range(0));
    // Nodes of four, or of six above 32 cores: north bridges serve eight nodes.
    const int perNode = processors > 32 ? 6 : 4;
    sim::SimPlatform os(sim::parseMachine(bench::family10hMachine(processors, kMovingLoad, perNode), "bench"));
    QuietMessages messages;
    PlatformObjects objects;
    if (!initialisePlatform(os, messages, objects)) {
        state.SkipWithError("start-up failed");
        return;
    }
    ProcessorModel& model = *objects.model;
    const auto& cores = objects.topology->cores;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == 0) model.sampleProcessorTimes();  // the tick's one read of every processor
        const CoreInfo* core = &cores[next];
        next = (next + 1) % cores.size();
        const PstateRecord record = model.currentPstate(core);
        benchmark::DoNotOptimize(model.frequencyMhz(core, record));
        benchmark::DoNotOptimize(model.coreVoltage(core, record));
        benchmark::DoNotOptimize(model.utilization(core));
    }
    state.counters["processors"] = processors;
}
BENCHMARK(BM_CoreRefresh)->Arg(4)->Arg(8)->Arg(32)->Arg(48);

void BM_Startup(benchmark::State& state) {
    const int processors = static_cast<int>(state.range(0));
    const sim::MachineDescription machine = sim::parseMachine(bench::family10hMachine(processors), "bench");
    QuietMessages messages;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto os = std::make_unique<sim::SimPlatform>(machine, std::make_shared<sim::ManualClock>());
        auto objects = std::make_unique<PlatformObjects>();
        state.ResumeTiming();
        if (!initialisePlatform(*os, messages, *objects)) state.SkipWithError("start-up failed");
        state.PauseTiming();
        calls = os->hardware().controlCallCount();
        objects.reset();
        os.reset();
        state.ResumeTiming();
    }
    state.counters["processors"] = processors;
    // The tools device's calls of one start-up: the burst kestrune-toolsd lets a user have.
    state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_Startup)->Arg(1)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

} // namespace
