// The simulated north bridges and the three ways to their configuration space:
// the tools driver's PCI calls, the configuration ports and the ECAM window.
#include "SimTestSupport.h"
#include "cpu/HtLinkMap.h"
#include "hw/DriverIoPortAccess.h"
#include "hw/DriverMmioAccess.h"
#include "hw/DriverMsrAccess.h"
#include "hw/DriverPciConfigAccess.h"
#include "sim/machine/MachineFile.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

CoreInfo core(int index) {
    CoreInfo c;
    c.osProcessorIndex = index;
    c.apicId = index;
    return c;
}

// Family 10h, two nodes of one core; node 1's north bridge has a register of the file's own.
constexpr const char* kTwoNodes = R"({
  "cpu": {"family": "0x10"},
  "nodes": [{"cores": 1},
            {"cores": 1, "northBridge": {"registers": {"F3x1C4": "0xAABBCCDD", "F0x60": "0x11"}}}],
  "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 1}],
  "pci": [{"bus": 2, "device": 3, "function": 1, "config": {"0x00": "0x55551234"}}]
})";

std::uint32_t pciRead(sim::SimPlatform& sim, int bus, int device, int function, std::uint16_t reg) {
    DriverPciConfigAccess pci(sim);
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(pci.extRead32(0, static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                              static_cast<std::uint8_t>(function), reg, value));
    return value;
}

TEST(SimPciConfig, ConfigurationPortsHonourTheExtendedEnableOfTheCallingProcessor) {
    auto sim = test::simFromJson(kTwoNodes);
    DriverIoPortAccess ports0(*sim, *sim, core(0));
    DriverIoPortAccess ports1(*sim, *sim, core(1));
    DriverMsrAccess msr1(*sim, *sim, core(1));
    std::uint32_t d = 0;

    ports0.write32(0xCF8, 0x8000CBD4, false);  // device 19h, function 3, D4h
    ports0.read32(0xCFC, d, false);
    EXPECT_EQ(d, 0x26u) << "F3xD4 of node 1";
    ports0.read32(0xCF8, d, false);
    EXPECT_EQ(d, 0x8000CBD4u) << "the address register reads back";

    // F3x1C4: extended bits 11:8 = 1 in address bits 27:24.
    ports0.write32(0xCF8, 0x8100CBC4, false);
    ports0.read32(0xCFC, d, false);
    EXPECT_EQ(d, 0u) << "without bit 46 the access lands on F3xC4";
    msr1.write(0xC001001F, 1u << 14, 0, 0, 0, false);
    ports0.read32(0xCFC, d, false);
    EXPECT_EQ(d, 0u) << "bit 46 of another processor does not count";
    ports1.read32(0xCFC, d, false);
    EXPECT_EQ(d, 0xAABBCCDDu) << "processor 1 has it set";

    std::uint16_t w = 0;
    std::uint8_t b = 0;
    ports1.read16(0xCFE, w, false);
    EXPECT_EQ(w, 0xAABB);
    ports1.write8(0xCFD, 0x12, false);
    ports1.read8(0xCFD, b, false);
    EXPECT_EQ(b, 0x12);
    EXPECT_EQ(pciRead(*sim, 0, 0x19, 3, 0x1C4), 0xAABB12DDu) << "a byte written through the data port";

    ports0.write32(0xCF8, 0x0000CBD4, false);
    ports0.read32(0xCFC, d, false);
    EXPECT_EQ(d, 0xFFFFFFFFu) << "enable bit clear";
    ports0.write32(0xCF8, 0x8000D000, false);  // device 1Ah: no such node
    ports0.write32(0xCFC, 0, false);
    ports0.read32(0xCFC, d, false);
    EXPECT_EQ(d, 0xFFFFFFFFu) << "a function that does not exist";
    ports0.write32(0xCF8, 0x80021900, false);  // bus 2, device 3, function 1
    ports0.read32(0xCFC, d, false);
    EXPECT_EQ(d, 0x55551234u) << "devices of the file's \"pci\" answer too";
}

TEST(SimPciConfig, EcamWindowFollowsMsrC0010058) {
    auto sim = test::simFromJson(kTwoNodes);
    DriverMsrAccess msr(*sim, *sim, core(0));
    DriverMmioAccess mmio(*sim, *sim, core(0));
    std::uint32_t high = 0, low = 0;
    ASSERT_TRUE(msr.read(0xC0010058, high, low, 0, 0, false));
    EXPECT_EQ((std::uint64_t{high} << 32 | low), 0xE0000021u) << "base E000_0000h, 256 buses, enabled";

    std::uint32_t d = 0;
    ASSERT_TRUE(mmio.read32(0, 0xE00CB1C4, d, true));  // bus 0, device 19h, function 3, register 1C4h
    EXPECT_EQ(d, 0xAABBCCDDu);
    ASSERT_TRUE(mmio.read32(0, 0xE00C4000, d, true));
    EXPECT_EQ(d, 0x1D041022u) << "F4x00 of node 0";
    ASSERT_TRUE(mmio.read32(0, 0xE0219000, d, true));
    EXPECT_EQ(d, 0x55551234u);
    ASSERT_TRUE(mmio.read32(0, 0xE00D0000, d, true));
    EXPECT_EQ(d, 0xFFFFFFFFu) << "a function that does not exist";
    ASSERT_TRUE(mmio.write32(0, 0xE00C3064, 0x5A, true));
    EXPECT_EQ(pciRead(*sim, 0, 0x18, 3, 0x64), 0x5Au) << "a write through the window";

    // Moved to F800_0000h with 16 buses.
    msr.write(0xC0010058, 0, 0xF8000011, 0, 0, false);
    EXPECT_EQ(sim->ecam().base(), 0xF8000000u);
    ASSERT_TRUE(mmio.read32(0, 0xE00CB1C4, d, true));
    EXPECT_EQ(d, 0xFFFFFFFFu) << "nothing is left at the old base";
    ASSERT_TRUE(mmio.read32(0, 0xF80CB1C4, d, true));
    EXPECT_EQ(d, 0xAABBCCDDu);
    ASSERT_TRUE(mmio.read32(0, 0xF8F00000, d, true));
    EXPECT_EQ(d, 0xFFFFFFFFu) << "bus 15 is the last the window covers";
    ASSERT_TRUE(mmio.read32(0, 0xF8219000, d, true));
    EXPECT_EQ(d, 0x55551234u);
    msr.write(0xC0010058, 0, 0xF8000010, 0, 0, false);
    EXPECT_FALSE(sim->ecam().base()) << "enable bit clear: no window";
}

TEST(SimPciConfig, EcamWindowChoices) {
    struct Case {
        const char* what;
        const char* extra;  // fields added to the machine
        const char* family;
        std::optional<std::uint64_t> msr;  // what C001_0058h reads; none: it does not exist
        std::optional<std::uint64_t> window;
    };
    const Case cases[] = {
        {"family 10h default", "", "0x10", 0xE0000021u, 0xE0000000u},
        {"a base of the file's own", R"("ecam": {"base": "0x1_0000_0000", "buses": 64},)", "0x11", 0x100000019u,
         0x100000000u},
        {"the MSR reads 0", R"("ecam": {"msrReadsZero": true},)", "0x10", 0u, std::nullopt},
        {"the MSR reads 0 but the window is there", R"("ecam": {"base": "0xD0000000", "msrReadsZero": true},)", "0x10",
         0u, 0xD0000000u},
        {"a raw MSR places it", R"("msrs": {"0xC0010058": "0xC0000005"},)", "0x10", 0xC0000005u, 0xC0000000u},
        {"family 0Fh has neither", "", "0x0F", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = test::simFromJson(std::string("{") + c.extra + R"("cpu": {"family": ")" + c.family + R"("},
            "nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})");
        ToolsDriverClient client(*sim);
        std::uint64_t value = 0;
        EXPECT_EQ(client.readMsr(0xC0010058, 0, 0, value), c.msr.has_value());
        if (c.msr) {
            EXPECT_EQ(value, *c.msr);
        }
        EXPECT_EQ(sim->ecam().base(), c.window);
        if (c.window) {
            DriverMmioAccess mmio(*sim, *sim, core(0));
            std::uint32_t d = 0;
            ASSERT_TRUE(mmio.read32(static_cast<std::uint32_t>(*c.window >> 32),
                                    static_cast<std::uint32_t>(*c.window) + 0xC0000, d, true));
            EXPECT_EQ(d & 0xFFFF, 0x1022u);
        }
    }
    EXPECT_THROW(test::simFromJson(R"({"ecam": {"base": "0xF0000000"}, "nodes": [{"cores": 1}],
        "memory": [{"address": "0xF0010000", "hex": "00"}], "processors": [{"os": 0, "apic": 0, "node": 0}]})"),
                 sim::MachineError)
        << "a window over the machine's memory";
}

TEST(SimPciConfig, NorthBridgeRegistersByFamilyAndFromTheFile) {
    struct Case {
        const char* family;
        int function;
        std::uint16_t reg;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"0x10", 0, 0x00, 0x1D001022}, {"0x10", 3, 0xD4, 0x26},        {"0x10", 3, 0xDC, 0x20000},
        {"0x10", 3, 0xA0, 0x20002800}, {"0x10", 4, 0x1E0, 0x08002C0A}, {"0x10", 4, 0x1EC, 0x08015C40},
        {"0x10", 4, 0x1F0, 0},         {"0x10", 4, 0x1F4, 0x1020},     {"0x11", 0, 0x00, 0x1D101022},
        {"0x11", 2, 0x94, 0x0B},       {"0x11", 3, 0xD4, 0x4A},        {"0x11", 3, 0xDC, 0x30000},
        {"0x11", 4, 0x1E4, 0x0800584E}, {"0x0F", 3, 0x00, 0x1DF31022},
    };
    for (const auto& c : cases) {
        auto sim = test::simFromJson(std::string(R"({"cpu": {"family": ")") + c.family + R"("},
            "nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})");
        EXPECT_EQ(pciRead(*sim, 0, 0x18, c.function, c.reg), c.expected)
            << "family " << c.family << " F" << c.function << "x" << std::hex << c.reg;
    }

    // The file's registers, its "pci" over the north bridge, one without any, a node too far for one.
    auto sim = test::simFromJson(R"({"nodes": [{"cores": 1, "northBridge": {"vendorId": "0x1234", "deviceId": "0x4440",
                                                    "registers": {"F3xA0": "0x100", "F4x1E0": 0}}},
                                              {"cores": 1, "northBridge": {"present": false}}],
      "pci": [{"bus": 0, "device": 24, "function": 2, "config": {"0x94": "0x77"}}],
      "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 1}]})");
    EXPECT_EQ(pciRead(*sim, 0, 0x18, 3, 0x00), 0x44431234u);
    EXPECT_EQ(pciRead(*sim, 0, 0x18, 3, 0xA0), 0x100u);
    EXPECT_EQ(pciRead(*sim, 0, 0x18, 4, 0x1E0), 0u);
    EXPECT_EQ(pciRead(*sim, 0, 0x18, 2, 0x94), 0x77u);
    DriverPciConfigAccess pci(*sim);
    EXPECT_FALSE(pci.devicePresent(0, 0x19, 0));
}

TEST(SimPciConfig, CapabilityListOfFunctionZero) {
    auto sim = test::simFromJson(R"({"nodes": [{"cores": 1, "northBridge": {"capabilities": [
        {"type": "vendor"}, {"type": "msiMapping"}, {"type": "slave", "links": [{"mhz": 1000}, {"code": 1}]},
        {"type": "slave", "links": [{"mhz": 2600}]}]}}],
      "processors": [{"os": 0, "apic": 0, "node": 0}]})");
    const auto f0 = [&](std::uint16_t reg) { return pciRead(*sim, 0, 0x18, 0, reg); };
    EXPECT_EQ(f0(0x34) & 0xFF, 0x80u);
    EXPECT_EQ(f0(0x04) >> 16 & 0x10, 0x10u) << "the status register says there is a list";
    EXPECT_EQ(f0(0x80) & 0xFFFF, 0xA009u);
    EXPECT_EQ(f0(0xA0), 0xA800C008u) << "HyperTransport, neither host nor slave";
    EXPECT_EQ(f0(0xC0), 0x0000E008u) << "slave";
    EXPECT_NE(f0(0xC8) & 0xFF, 0xD0u) << "two links";
    EXPECT_EQ(f0(0xCC) >> 8 & 0xF, 6u) << "1000 MHz";
    EXPECT_EQ(f0(0xD0) >> 8 & 0xF, 1u);
    EXPECT_EQ(f0(0xE0), 0x00000008u) << "the last: next pointer 0";
    EXPECT_EQ(f0(0xE8) & 0xFF, 0xD0u) << "one link";
    EXPECT_EQ(f0(0xEC) >> 8 & 0xF, 14u) << "2600 MHz";

    // The program's link map finds the three links of the two slave capabilities and nothing else.
    DriverPciConfigAccess pci(*sim);
    const HtLinkMap links(pci);
    ASSERT_EQ(links.functions().size(), 1u);
    EXPECT_EQ(links.functions()[0].links.size(), 3u);
    EXPECT_EQ(links.maxLinkFrequencyMhz(0), 2600);

    auto host = test::simFromJson(R"({"cpu": {"family": "0x0F"}, "nodes": [{"cores": 1}],
      "processors": [{"os": 0, "apic": 0, "node": 0}]})");
    EXPECT_EQ(pciRead(*host, 0, 0x18, 0, 0x80), 0x20000008u) << "the default: one host capability";
    EXPECT_EQ(pciRead(*host, 0, 0x18, 0, 0x88) >> 8 & 0xF, 6u) << "family 0Fh: 1000 MHz";
}

TEST(SimPciConfig, BadHardwareSectionsNameTheField) {
    struct Case {
        const char* json;
        const char* field;
    };
    const Case cases[] = {
        {R"("pstates": {"definitions": [1, 2, 3, 4, 5, 6]})", "pstates.definitions"},
        {R"("pstates": {"states": [{"fid": 1, "vid": 1}]})", "pstates.states"},
        {R"("pstates": {"definitions": [{"fid": 64}]})", "pstates.definitions[0].fid"},
        {R"("pstates": {"start": 5})", "processors[0]"},
        {R"("pstates": {"boostStates": 5})", "pstates.boostStates"},
        {R"("pstates": {"boostStates": 4})", "processors[0]"},  // the family's four definitions are all boost
        {R"("cpu": {"family": "0x11"}, "pstates": {"boostStates": 1})", "pstates.boostStates"},
        {R"("pstates": {"transitionDelayReads": -1})", "pstates.transitionDelayReads"},
        {R"("ecam": {"base": "0xE0001000"})", "ecam.base"},
        {R"("ecam": {"buses": 3})", "ecam.buses"},
    };
    for (const auto& c : cases) {
        try {
            sim::parseMachine(std::string("{") + c.json +
                                  R"(, "nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})",
                              "bad.json");
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_EQ(e.field(), c.field) << c.json << ": " << e.what();
        }
    }
    const Case nodeCases[] = {
        {R"({"cores": 1, "northBridge": {"capabilities": [{"type": "host", "links": [{"mhz": 1100}]}]}})",
         "nodes[0].northBridge.capabilities[0].links[0].mhz"},
        {R"({"cores": 1, "northBridge": {"capabilities": [{"type": "host", "links": [{"code": 1}, {"code": 2}]}]}})",
         "nodes[0].northBridge.capabilities[0].links"},
        {R"({"cores": 1, "northBridge": {"registers": {"F5x00": 1}}})", "nodes[0].northBridge.registers.F5x00"},
        {R"({"cores": 1, "northBridge": {"registers": {"F3xD5": 1}}})", "nodes[0].northBridge.registers.F3xD5"},
    };
    for (const auto& c : nodeCases) {
        try {
            sim::parseMachine(std::string(R"({"nodes": [)") + c.json +
                                  R"(], "processors": [{"os": 0, "apic": 0, "node": 0}]})",
                              "bad.json");
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_EQ(e.field(), c.field) << c.json << ": " << e.what();
        }
    }
}

} // namespace
} // namespace kestrune
