#pragma once

#include "AcpiTestSupport.h"
#include "SimTestSupport.h"
#include "cpu/HardwarePlatform.h"
#include "cpu/PCIExtHelper.h"
#include "cpu/PlatformAssembly.h"

#include <optional>
#include <string>

namespace kestrune::test {

constexpr std::uint32_t kMmioConfigBaseMsr = 0xC0010058;
constexpr std::uint32_t kNorthBridgeConfigMsr = 0xC001001F;
constexpr std::uint32_t kNorthBridgeId = 0x12001022;

struct RigOptions {
    std::string vendor = "AuthenticORV";
    int family = 0x10;
    int cores = 2;
    bool wow64 = false;
    std::optional<std::uint64_t> mcfgBase;
    std::uint64_t msrBase = 0;  // C001_0058h on every core
    // Core 0 lacks the object of this kind: "cpuid", "io", "memory", "mmio", "msr".
    std::string missing;
    sim::AcpiDescription acpi;  // the firmware core 0 sees; `mcfgBase` is added to it
};

// A simulated machine whose hardware access objects are fakes: configuration
// ports and ECAM both answer the north bridge (bus 0, device 18h, function 0) with 1022h.
struct Rig {
    explicit Rig(const RigOptions& o) {
        std::string json = R"({"cpu": {"vendor": ")" + o.vendor + R"(", "family": )" + std::to_string(o.family) +
                           R"(}, "os": {"wow64": )" + (o.wow64 ? "true" : "false") + R"(}, "nodes": [{"cores": )" +
                           std::to_string(o.cores) + R"(}], "processors": [)";
        for (int i = 0; i < o.cores; ++i) {
            json += (i ? "," : "") + std::string(R"({"os": )") + std::to_string(i) + R"(, "apic": )" +
                    std::to_string(i) + R"(, "node": 0})";
        }
        json += "]}";
        os = test::simFromJson(json);
        topology = ProcessorTopology::discover(*os);
        hardware = std::make_unique<HardwarePlatform>(*topology, *os);
        HardwarePlatform::Assembly in(*hardware);

        sim::AcpiDescription acpi = o.acpi;
        if (o.mcfgBase) acpi.mcfgBase = o.mcfgBase;
        const sim::AcpiImage image = sim::buildAcpiImage(acpi);
        for (const CoreInfo& core : topology->cores) {
            const bool first = &core == hardware->firstCore();
            auto skip = [&](const char* kind) { return first && o.missing == kind; };
            if (!skip("memory")) in.setMemory(core, test::memoryWith(image));
            auto io = std::make_unique<test::FakeIoPorts>();
            io->config = [](std::uint32_t address) { return address == 0x8000C000u ? kNorthBridgeId : 0xFFFFFFFFu; };
            ports.push_back(io.get());
            if (!skip("io")) in.setIoPorts(core, std::move(io));
            auto msr = std::make_unique<test::FakeMsr>();
            msr->regs[kMmioConfigBaseMsr] = o.msrBase;
            msrs.push_back(msr.get());
            if (!skip("msr")) in.setMsr(core, std::move(msr));
            auto m = std::make_unique<test::FakeMmio>();
            const std::uint64_t base = o.mcfgBase ? *o.mcfgBase : o.msrBase & 0xFFFFFFF00000ull;
            m->dwords[base + 0xC0000] = kNorthBridgeId;
            mmio.push_back(m.get());
            if (!skip("mmio")) in.setMmio(core, std::move(m));
            if (!skip("cpuid")) in.setCpuid(core, std::make_unique<NativeCpuidAccess>(*os, core.osProcessorIndex));
        }
    }

    std::unique_ptr<sim::SimPlatform> os;
    std::unique_ptr<ProcessorTopology> topology;
    std::unique_ptr<HardwarePlatform> hardware;
    std::vector<test::FakeIoPorts*> ports;
    std::vector<test::FakeMsr*> msrs;
    std::vector<test::FakeMmio*> mmio;
};

} // namespace kestrune::test
