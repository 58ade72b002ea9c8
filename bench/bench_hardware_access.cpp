// Hardware access through the access objects, the tools driver client and the
// simulated tools device.
#include "hw/DriverMsrAccess.h"
#include "hw/DriverPhysicalMemoryAccess.h"
#include "sim/machine/MachineFile.h"
#include "sim/os/SimPlatform.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kestrune;

std::unique_ptr<sim::SimPlatform> machine() {
    // Four cores, the P-state status MSR on each, and 64 KiB of memory at 0xE0000.
    std::string hex;
    hex.reserve(2 * 65536);
    static const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 65536; ++i) {
        hex += digits[(i >> 4) & 15];
        hex += digits[i & 15];
    }
    const std::string json = R"({"nodes": [{"cores": 4}],
      "msrs": {"0xC0010071": "0x0000_3C00_4000_0C10"},
      "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0},
                     {"os": 2, "apic": 2, "node": 0}, {"os": 3, "apic": 3, "node": 0}],
      "memory": [{"address": "0xE0000", "hex": ")" + hex + R"("}]})";
    return std::make_unique<sim::SimPlatform>(sim::parseMachine(json, "bench"),
                                              std::make_shared<sim::ManualClock>());
}

CoreInfo core(int index) {
    CoreInfo c;
    c.osProcessorIndex = index;
    return c;
}

// The refresh path's unit of work: one MSR read on core 2, pinned there and back.
void BM_MsrReadPinned(benchmark::State& state) {
    auto sim = machine();
    DriverMsrAccess msr(*sim, *sim, core(2));
    std::uint32_t high = 0, low = 0;
    for (auto _ : state) {
        msr.read(0xC0010071, high, low, 0, 0, false);
        benchmark::DoNotOptimize(low);
    }
}
BENCHMARK(BM_MsrReadPinned);

// 64 KiB of physical memory (two 32 KiB reads: the length is 16 bits), 256 bytes per control call.
void BM_PhysicalMemoryRead64KiB(benchmark::State& state) {
    auto sim = machine();
    DriverPhysicalMemoryAccess memory(*sim, *sim, core(0));
    std::vector<std::uint8_t> buffer(65536);
    for (auto _ : state) {
        memory.read(0, 0xE0000, buffer.data(), 32768, false);
        memory.read(0, 0xE8000, buffer.data() + 32768, 32768, false);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_PhysicalMemoryRead64KiB);

} // namespace
