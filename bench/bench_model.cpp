// The processor model's costs: one core's refresh (what a core panel asks
// every 200 ms) and the whole start-up for machines of growing size.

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

// A family 10h machine of `processors` cores, four to a node, with five P-states
// and firmware whose packages match them (so the start-up prints nothing).
std::string machineOf(int processors) {
    const std::string pss = R"([[2500, 95000, 100, 10, 0, 0], [2000, 72000, 100, 10, 1, 1], [1600, 54000, 100, 10, 2, 2],
                               [1200, 38000, 100, 10, 3, 3], [800, 25000, 100, 10, 4, 4]])";
    std::string json = R"({"cpu": {"family": "0x10", "model": 2, "stepping": 3, "brand": "Bench"},
      "pstates": {"definitions": [{"fid": "0x09", "vid": "0x14", "nbVid": "0x20"}, {"fid": "0x04", "vid": "0x1A", "nbVid": "0x20"},
                                  {"fid": "0x00", "vid": "0x20", "nbVid": "0x20"},
                                  {"fid": "0x08", "did": 1, "vid": "0x26", "nbDid": 1, "nbVid": "0x24"},
                                  {"fid": "0x00", "did": 1, "vid": "0x2C", "nbDid": 1, "nbVid": "0x24"}]},
      "acpi": {"mcfgBase": "0xE0000000", "processors": [)";
    for (int i = 0; i < processors; ++i) json += (i ? "," : "") + std::string(R"({"pss": )") + pss + "}";
    json += R"(]}, "nodes": [)";
    const int nodes = (processors + 3) / 4;
    for (int n = 0; n < nodes; ++n) {
        const int cores = std::min(4, processors - 4 * n);
        json += (n ? "," : "") + std::string(R"({"cores": )") + std::to_string(cores) + "}";
    }
    json += R"(], "processors": [)";
    for (int i = 0; i < processors; ++i) {
        json += (i ? "," : "") + std::string(R"({"os": )") + std::to_string(i) + R"(, "apic": )" + std::to_string(i) +
                R"(, "node": )" + std::to_string(i / 4) + R"(, "load": {"kind": "constant", "percent": 40}})";
    }
    return json + "]}";
}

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
    const sim::MachineDescription machine = sim::parseMachine(machineOf(processors), "bench");
    QuietMessages messages;
    for (auto _ : state) {
        state.PauseTiming();
        auto os = std::make_unique<sim::SimPlatform>(machine, std::make_shared<sim::ManualClock>());
        auto objects = std::make_unique<PlatformObjects>();
        state.ResumeTiming();
        if (!initialisePlatform(*os, messages, *objects)) state.SkipWithError("start-up failed");
        state.PauseTiming();
        objects.reset();
        os.reset();
        state.ResumeTiming();
    }
    state.counters["processors"] = processors;
}
BENCHMARK(BM_Startup)->Arg(1)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

} // namespace
