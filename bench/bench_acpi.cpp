// Start-up cost of the ACPI tables: building a directory over firmware like the
// demo machine's, behind a memory access object that works the way the tools
// device does (every read split into 256-byte calls, each packed into and out
// of a request buffer), and the throughput of the _PSS scan.

#include "acpi/AcpiTableDirectory.h"
#include "acpi/PssPackageReader.h"
#include "sim/firmware/AcpiTableBuilder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

namespace {

using namespace kestrune;

// A device call: a 16-byte header (address, length, status) and up to 256 data bytes.
struct Request {
    std::uint64_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t status = 0;
    std::uint8_t data[256] = {};
};

class Device {
public:
    explicit Device(const sim::AcpiImage& image) {
        for (const auto& r : image.regions) regions_[r.address] = r.bytes;
    }
    // Decodes the request, copies from the memory it holds, reports a status.
    void call(Request& request) {
        ++calls;
        request.status = 0;
        for (std::uint32_t i = 0; i < request.length; ++i) {
            const std::uint8_t* p = locate(request.address + i);
            if (p == nullptr) {
                request.status = 1;
                return;
            }
            request.data[i] = *p;
        }
    }
    const std::uint8_t* locate(std::uint64_t address) const {
        auto it = regions_.upper_bound(address);
        if (it == regions_.begin()) return nullptr;
        --it;
        return address - it->first < it->second.size() ? &it->second[address - it->first] : nullptr;
    }
    std::uint64_t calls = 0;

private:
    std::map<std::uint64_t, std::vector<std::uint8_t>> regions_;
};

class ChunkedMemory final : public PhysicalMemoryAccess {
public:
    explicit ChunkedMemory(Device& device) : device_(device) {}
    void setCore(int) override {}
    bool read(std::uint32_t high, std::uint32_t low, void* destination, std::uint16_t length, bool) override {
        const std::uint64_t address = std::uint64_t{high} << 32 | low;
        auto* out = static_cast<std::uint8_t*>(destination);
        bool ok = true;
        for (std::uint32_t done = 0; done < length; done += 256) {
            Request r;
            r.address = address + done;
            r.length = std::min<std::uint32_t>(256, length - done);
            device_.call(r);
            std::memcpy(out + done, r.data, r.length);
            ok = r.status == 0;
        }
        return ok;
    }
    bool write(std::uint32_t, std::uint32_t, const void*, std::uint16_t, bool) override { return false; }
    bool search(std::int32_t start, std::uint32_t range, const void* pattern, std::uint32_t patternLength,
                std::uint32_t step, void* output, std::uint32_t outputLength, std::uint32_t& found, bool) override {
        ++device_.calls;  // one call: the device searches on its side
        const auto first = static_cast<std::uint64_t>(static_cast<std::int64_t>(start));
        for (std::uint64_t a = first; a + patternLength <= first + range; a += step) {
            const std::uint8_t* p = device_.locate(a);
            if (p == nullptr || device_.locate(a + patternLength - 1) == nullptr ||
                std::memcmp(p, pattern, patternLength) != 0) {
                continue;
            }
            std::memcpy(output, p, outputLength);
            found = static_cast<std::uint32_t>(a);
            return true;
        }
        return false;
    }

private:
    Device& device_;
};

// Four processors with their _PSS in the DSDT, two SSDTs, an MCFG: the demo machine's firmware.
sim::AcpiDescription demoFirmware(std::uint32_t dsdtPadding) {
    sim::AcpiDescription d;
    for (int i = 0; i < 4; ++i) {
        sim::AcpiProcessor p;
        p.name = "CPU" + std::to_string(i);
        p.id = static_cast<std::uint8_t>(i);
        for (std::uint64_t s = 0; s < 5; ++s) {
            p.pss.push_back({2500 - 300 * s, 95000 - 15000 * s, 100, 10, s, s});
        }
        d.processors.push_back(p);
    }
    d.extraSsdts = 2;
    d.mcfgBase = 0xE0000000;
    d.dsdtPadding = dsdtPadding;
    return d;
}

void BM_DirectoryDemoMachine(benchmark::State& state) {
    const sim::AcpiImage image = sim::buildAcpiImage(demoFirmware(0));
    Device device(image);
    ChunkedMemory memory(device);
    std::uint64_t bytes = 0;
    for (const auto& t : image.tables) bytes += t.length;
    for (auto _ : state) {
        AcpiTableDirectory dir(memory);
        PssPackageReader reader(dir);
        benchmark::DoNotOptimize(reader.packages().size());
    }
    state.counters["device calls"] = benchmark::Counter(static_cast<double>(device.calls) /
                                                        static_cast<double>(state.iterations()));
    state.counters["table bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DirectoryDemoMachine)->Unit(benchmark::kMicrosecond);

void BM_PssScan(benchmark::State& state) {
    const sim::AcpiImage image = sim::buildAcpiImage(demoFirmware(static_cast<std::uint32_t>(state.range(0))));
    std::vector<std::uint8_t> dsdt;
    for (const auto& t : image.tables) {
        if (t.name != "DSDT") continue;
        for (const auto& r : image.regions) {
            if (r.address == t.address) dsdt = r.bytes;
        }
    }
    std::vector<PssPackageReader::Package> packages;
    for (auto _ : state) {
        packages.clear();
        PssPackageReader::scanTable(dsdt.data(), dsdt.size(), packages);
        benchmark::DoNotOptimize(packages.data());
    }
    if (packages.size() != 4) state.SkipWithError("the DSDT should hold four packages");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(dsdt.size()));
}
BENCHMARK(BM_PssScan)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
