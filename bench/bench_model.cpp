// The processor model's costs: one core's refresh (what a core panel asks
// every 200 ms) and the whole start-up for machines of growing size.

#include "BenchMachines.h"
#include "cpu/PlatformStartup.h"
#include "sim/machine/BuiltinMachines.h"
#include "sim/machine/MachineFile.h"
#include "sim/os/SimPlatform.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using namespace kestrune;

class QuietMessages final : public UserMessages {
public:
    void critical(const std::string& text) override { throw std::runtime_error(text); }
};

void BM_CoreRefresh(benchmark::State& state) {
    sim::SimPlatform os(sim::loadBuiltinMachine(sim::kDemoMachine));
    QuietMessages messages;
    PlatformObjects objects;
    if (!initialisePlatform(os, messages, objects)) {
        state.SkipWithError("start-up failed");
        return;
    }
    ProcessorModel& model = *objects.model;
    const CoreInfo* core = &objects.topology->cores[1];
    for (auto _ : state) {
        const PstateRecord record = model.currentPstate(core);
        benchmark::DoNotOptimize(model.frequencyMhz(core, record));
        benchmark::DoNotOptimize(model.coreVoltage(core, record));
        benchmark::DoNotOptimize(model.utilization(core));
    }
}
BENCHMARK(BM_CoreRefresh);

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
