#include "hw/DriverIoPortAccess.h"
#include "hw/DriverMmioAccess.h"
#include "hw/DriverMsrAccess.h"
#include "hw/DriverPciConfigAccess.h"
#include "hw/DriverPhysicalMemoryAccess.h"
#include "hw/HardwareAccessError.h"
#include "platform/ToolsDeviceServer.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

namespace kestrune {
namespace {

// Family 0Fh, two cores. FIDVID_STATUS (C001_0042h): max FID 12h (low bits
// 21:16), max VID code 06h (high bits 21:16); the cores run at different FIDs.
constexpr const char* kMachine = R"({
  "cpu": {"family": "0x0F", "model": "0x6B"},
  "nodes": [{"cores": 2}],
  "msrs": {"0xC0010015": "0x0100_0010", "0xC0010042": "0x0006_1212_0012_0A0A"},
  "processors": [
    {"os": 0, "apic": 0, "node": 0},
    {"os": 1, "apic": 1, "node": 0, "msrs": {"0xC0010042": "0x0006_1010_0012_0A0C", "0x10": "7"}}
  ],
  "ports": {"0x80": "0x12", "0x81": "0x34"},
  "memory": [
    {"address": "0xF0000", "hex": "00112233 44556677 8899AABB CCDDEEFF 52534420 50545220 E5"},
    {"address": "0xFED00000", "hex": "78563412"}
  ],
  "pci": [{"bus": 0, "device": 24, "function": 3,
           "config": {"0x00": "0x12031022", "0xD4": "0xC0DE0000", "0x1C4": "0xAABBCCDD"}}]
})";

CoreInfo core(int index) {
    CoreInfo c;
    c.osProcessorIndex = index;
    c.apicId = index;
    return c;
}

std::uint64_t msrOn(DriverMsrAccess& msr, std::uint32_t number) {
    std::uint32_t high = 0, low = 0;
    msr.read(number, high, low, 0, 0, false);
    return std::uint64_t{high} << 32 | low;
}

TEST(SimHardware, MsrsBelongToTheProcessorTheCallRunsOn) {
    auto sim = test::simFromJson(kMachine);
    DriverMsrAccess core0(*sim, *sim, core(0));
    DriverMsrAccess core1(*sim, *sim, core(1));

    EXPECT_EQ(msrOn(core0, 0xC0010042), 0x0006121200120A0Au);
    EXPECT_EQ(msrOn(core1, 0xC0010042), 0x0006101000120A0Cu) << "the processor's own value wins";
    EXPECT_EQ(msrOn(core1, 0xC0010015), 0x01000010u) << "machine-wide MSRs reach every processor";

    core1.write(0xC0010015, 0, 0x11, 0, 0, false);
    EXPECT_EQ(msrOn(core1, 0xC0010015), 0x11u);
    EXPECT_EQ(msrOn(core0, 0xC0010015), 0x01000010u);

    // An MSR the processor lacks faults: the call fails (the access object reports zeros).
    ToolsDriverClient client(*sim);
    std::uint64_t value = 1;
    DriverCallStatus st;
    ASSERT_TRUE(sim->setThreadAffinityMask(0x1));
    EXPECT_FALSE(client.readMsr(0x10, 0, 0, value, &st));
    EXPECT_EQ(st.win32Error, platform::kErrorGenFailure);
    EXPECT_FALSE(client.writeMsr(0xC0011234, 0, 0, 1, 0, &st));
    ASSERT_TRUE(sim->setThreadAffinityMask(0x2));
    EXPECT_TRUE(client.readMsr(0x10, 0, 0, value, &st));
    EXPECT_EQ(value, 7u);
}

TEST(SimHardware, MsrHandlersServeInsteadOfStoredValues) {
    auto sim = test::simFromJson(kMachine);
    auto& hw = sim->hardware();
    std::map<int, std::uint64_t> written;
    hw.setMsrHandler(0xC0010062, {[](int p) { return std::optional<std::uint64_t>(0x100u + p); },
                                  [&](int p, std::uint64_t v) {
                                      written[p] = v;
                                      return v < 8;
                                  }});
    ToolsDriverClient client(*sim);
    ASSERT_TRUE(sim->setThreadAffinityMask(0x2));
    std::uint64_t value = 0;
    EXPECT_TRUE(client.readMsr(0xC0010062, 0, 0, value));
    EXPECT_EQ(value, 0x101u);
    EXPECT_TRUE(client.writeMsr(0xC0010062, 0, 0, 3, 0));
    EXPECT_FALSE(client.writeMsr(0xC0010062, 0, 0, 9, 0)) << "the handler refuses it";
    EXPECT_EQ(written[1], 9u);
}

TEST(SimHardware, PortsReadTheirBytesAndAllOnesElsewhere) {
    auto sim = test::simFromJson(kMachine);
    DriverIoPortAccess ports(*sim, *sim, core(0));
    std::uint8_t b = 0;
    std::uint16_t w = 0;
    std::uint32_t d = 0;
    ports.read8(0x80, b, false);
    EXPECT_EQ(b, 0x12);
    ports.read16(0x80, w, false);
    EXPECT_EQ(w, 0x3412);
    ports.read32(0x80, d, false);
    EXPECT_EQ(d, 0xFFFF3412u) << "82h and 83h are not there";
    ports.read32(0x1234, d, false);
    EXPECT_EQ(d, 0xFFFFFFFFu);

    ports.write16(0x80, 0xBEEF, false);
    ports.write8(0x1234, 0, false);
    ports.read16(0x80, w, false);
    EXPECT_EQ(w, 0xBEEF);
    ports.read8(0x1234, b, false);
    EXPECT_EQ(b, 0xFF) << "a write to an absent port goes nowhere";

    // A decoder plugged in for a range of ports sees whole accesses.
    std::uint32_t latch = 0;
    sim->hardware().setPortHandler(0xCF8, 8, {[&](std::uint16_t port, int width) {
                                                  return port == 0xCF8 && width == 4 ? latch : 0x1022u;
                                              },
                                              [&](std::uint16_t port, int, std::uint32_t v) {
                                                  if (port == 0xCF8) latch = v;
                                              }});
    ports.write32Here(0xCF8, 0x8000C3E8);
    ports.read32Here(0xCF8, d);
    EXPECT_EQ(d, 0x8000C3E8u);
    ports.read16(0xCFC, w, true);
    EXPECT_EQ(w, 0x1022);
}

TEST(SimHardware, PhysicalMemoryReadsWritesAndSearches) {
    auto sim = test::simFromJson(kMachine);
    DriverPhysicalMemoryAccess memory(*sim, *sim, core(0));

    std::uint8_t bytes[8] = {};
    ASSERT_TRUE(memory.read(0, 0xF000F, bytes, 8, false));
    const std::uint8_t expected[8] = {0xFF, 0x52, 0x53, 0x44, 0x20, 0x50, 0x54, 0x52};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
    ASSERT_TRUE(memory.read(0, 0xF0017, bytes, 4, false));
    const std::uint8_t tail[4] = {0x20, 0xE5, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes, tail, 4), 0) << "memory past the region reads as all ones";

    const std::uint8_t patch[2] = {0xAB, 0xCD};
    ASSERT_TRUE(memory.write(0, 0xF0000, patch, 2, false));
    ASSERT_TRUE(memory.write(0, 0x500000, patch, 2, false)) << "writes to empty space are ignored";
    ASSERT_TRUE(memory.read(0, 0xF0000, bytes, 3, false));
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[2], 0x22);
    ASSERT_TRUE(memory.read(0, 0x500000, bytes, 2, false));
    EXPECT_EQ(bytes[0], 0xFF);

    std::uint32_t found = 0;
    std::uint8_t out[9] = {};
    ASSERT_TRUE(memory.search(0xE0000, 0xFFFF0, "RSD PTR ", 8, 16, out, 9, found, false));
    EXPECT_EQ(found, 0xF0010u);
    EXPECT_EQ(out[8], 0xE5);
    EXPECT_FALSE(memory.search(0xE0001, 0xFFFF0, "RSD PTR ", 8, 16, out, 9, found, false)) << "off the step grid";
    EXPECT_FALSE(memory.search(0xF0000, 0x17, "RSD PTR ", 8, 16, out, 9, found, false))
        << "the pattern must lie wholly in the range";
    EXPECT_FALSE(memory.search(0xF0000, 0x100, "", 0, 16, out, 0, found, false)) << "an empty pattern finds nothing";
    EXPECT_FALSE(memory.search(0xF0000, 0x100, "RSD", 3, 0, out, 0, found, false)) << "a step of 0 finds nothing";

    // A match that straddles the boundary between two of the device's read slices.
    const char* sig = "SLICEDUP";
    sim->hardware().addMemoryRegion(0x10FFFC, std::vector<std::uint8_t>(sig, sig + 8));
    ASSERT_TRUE(memory.search(0x100000, 0x20000, sig, 8, 4, out, 0, found, false));
    EXPECT_EQ(found, 0x10FFFCu);
}

TEST(SimHardware, PciFunctionsAnswerAndAbsentOnesDoNot) {
    auto sim = test::simFromJson(kMachine);
    DriverPciConfigAccess pci(*sim);
    EXPECT_TRUE(pci.devicePresent(0, 0x18, 3));
    EXPECT_TRUE(pci.extDevicePresent(0, 0, 0x18, 3));
    EXPECT_FALSE(pci.devicePresent(0, 0x05, 0));
    EXPECT_FALSE(pci.extDevicePresent(1, 0, 0x18, 3)) << "there is one segment";

    std::uint32_t d = 0;
    std::uint16_t w = 0;
    std::uint8_t b = 0;
    ASSERT_TRUE(pci.read(0, 0x18, 3, 0, d));
    EXPECT_EQ(d, 0x12031022u);
    ASSERT_TRUE(pci.read16(0, 0x18, 3, 2, w));
    EXPECT_EQ(w, 0x1203);
    ASSERT_TRUE(pci.read8(0, 0x18, 3, 0xD7, b));
    EXPECT_EQ(b, 0xC0);
    ASSERT_TRUE(pci.extRead32(0, 0, 0x18, 3, 0x1C4, d));
    EXPECT_EQ(d, 0xAABBCCDDu);

    ASSERT_TRUE(pci.write16(0, 0x18, 3, 0xD4, 0x1234));
    ASSERT_TRUE(pci.extWrite8(0, 0, 0x18, 3, 0x1C7, 0x01));
    ASSERT_TRUE(pci.read32(0, 0x18, 3, 0xD4, d));
    EXPECT_EQ(d, 0xC0DE1234u);
    ASSERT_TRUE(pci.extRead32(0, 0, 0x18, 3, 0x1C4, d));
    EXPECT_EQ(d, 0x01BBCCDDu);

    d = 5;
    EXPECT_FALSE(pci.read32(0, 0x05, 0, 0, d));
    EXPECT_EQ(d, 5u);
    EXPECT_FALSE(pci.write32(0, 0x05, 0, 0, 1));
    EXPECT_FALSE(pci.read32(0, 0x18, 3, 0xFE, d)) << "a 4-byte read past the 256-byte standard space";
    EXPECT_FALSE(pci.extRead32(0, 0, 0x18, 3, 0xFFE, d)) << "past the 4096-byte space";

    // Hooks see accesses first.
    auto& hw = sim->hardware();
    ASSERT_TRUE(hw.setPciHooks(0, 0x18, 3, [](std::uint16_t offset, int) -> std::optional<std::uint32_t> {
        if (offset == 0x40) return 0x40404040u;
        return std::nullopt;
    }, [](std::uint16_t offset, int, std::uint32_t) { return offset == 0x00; }));
    ASSERT_TRUE(pci.read(0, 0x18, 3, 0x40, d));
    EXPECT_EQ(d, 0x40404040u);
    ASSERT_TRUE(pci.write(0, 0x18, 3, 0x00, 0));
    ASSERT_TRUE(pci.read(0, 0x18, 3, 0x00, d));
    EXPECT_EQ(d, 0x12031022u) << "the write hook took the write; the ID stays";
}

TEST(SimHardware, MappingsShowMemoryAndWriteBackWhatChanged) {
    auto sim = test::simFromJson(kMachine);
    auto& hw = sim->hardware();
    std::map<std::uint64_t, std::uint32_t> windowWrites;
    ASSERT_TRUE(hw.addMmioWindow(0xE0000000, 0x100000,
                                 {[](std::uint64_t offset) { return 0xEC000000u | static_cast<std::uint32_t>(offset); },
                                  [&](std::uint64_t offset, std::uint32_t v) { windowWrites[offset] = v; }}));
    EXPECT_FALSE(hw.addMmioWindow(0xE00FF000, 0x2000, {[](std::uint64_t) { return 0u; }, nullptr}))
        << "windows do not overlap";
    DriverMmioAccess mmio(*sim, *sim, core(0));

    std::uint32_t value = 0;
    ASSERT_TRUE(mmio.read32(0, 0xFED00000, value, false));
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_TRUE(mmio.write32(0, 0xFED00000, 0xCAFEF00D, false));
    ASSERT_TRUE(mmio.read32(0, 0xFED00000, value, false));
    EXPECT_EQ(value, 0xCAFEF00Du);

    ASSERT_TRUE(mmio.read32(0, 0xE00C31C4, value, false));
    EXPECT_EQ(value, 0xEC0C31C4u);
    ASSERT_TRUE(mmio.write32(0, 0xE00C31C4, 0x00000001, false));
    ASSERT_EQ(windowWrites.size(), 1u);
    EXPECT_EQ(windowWrites[0xC31C4], 1u);

    // Explicit mappings: the process sees the bytes; unmapping writes back changes.
    std::uint64_t mapped = 0, handle = 0;
    ASSERT_EQ(mmio.map(0xF0000, 0, 0x20, mapped, handle, 1), 0);
    ASSERT_NE(mapped, 0u);
    auto* view = reinterpret_cast<std::uint8_t*>(mapped);
    EXPECT_EQ(view[0x10], 0x52);
    view[0x11] = 'X';
    EXPECT_EQ(mmio.unmap(0, 0, static_cast<std::uint32_t>(handle), static_cast<std::uint32_t>(handle >> 32)), 0);
    DriverPhysicalMemoryAccess memory(*sim, *sim, core(0));
    std::uint8_t b = 0;
    ASSERT_TRUE(memory.read(0, 0xF0011, &b, 1, true));
    EXPECT_EQ(b, 'X');

    EXPECT_EQ(mmio.unmap(0, 0, static_cast<std::uint32_t>(handle), 0),
              platform::ToolsDeviceServer::kStatusUnknownHandle)
        << "a handle is good for one unmap";
    EXPECT_EQ(mmio.map(0, 0, platform::ToolsDeviceServer::kMaxMapping + 1, mapped, handle, 0),
              platform::ToolsDeviceServer::kStatusTooLarge);
}

TEST(SimHardware, TransitionReachesTheRequestWithinTheLimits) {
    struct Case {
        const char* name;
        const char* limits;  // the machine's "pstateTransition", or empty
        std::uint32_t fid, vid;
        std::uint32_t reachedFid, reachedVid;
    };
    const Case cases[] = {
        {"inside the limits", "", 0x0C, 0x0E, 0x0C, 0x0E},
        {"limited by C001_0042h: max FID 12h, max VID code 06h", "", 0x14, 0x02, 0x12, 0x06},
        {"limited by the machine", R"("pstateTransition": {"maxFid": 16, "minVid": 8},)", 0x14, 0x02, 0x10, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string json = kMachine;
        json.insert(1, c.limits);
        auto sim = test::simFromJson(json);
        ASSERT_TRUE(sim->setThreadAffinityMask(0x2));
        ToolsDriverClient client(*sim);
        std::uint32_t reached = 0;
        ASSERT_TRUE(client.pstateTransition((c.vid & 0x3F) << 24, c.fid | c.vid << 6 | 0x30000, reached));
        EXPECT_EQ(reached & 0x3F, c.reachedFid);
        EXPECT_EQ(reached >> 6 & 0x3F, c.reachedVid);
        const auto status = sim->hardware().storedMsr(1, 0xC0010042);
        EXPECT_EQ(*status, 0x0006100000120A00u | std::uint64_t{c.reachedVid} << 32 | c.reachedFid);
        EXPECT_EQ(*sim->hardware().storedMsr(0, 0xC0010042), 0x0006121200120A0Au) << "the other core stays";
    }

    auto sim = test::simFromJson(R"({"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})");
    ToolsDriverClient client(*sim);
    std::uint32_t reached = 0;
    DriverCallStatus st;
    EXPECT_FALSE(client.pstateTransition(0, 0x0C, reached, &st)) << "no FIDVID_STATUS, no transition";
    EXPECT_EQ(st.win32Error, platform::kErrorGenFailure);
}

TEST(SimHardware, FaultsFromTheMachineFile) {
    const std::string base = R"("nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}],
                                "msrs": {"0xC0010064": "0x8000000000000001"})";
    auto absent = test::simFromJson("{" + base + R"(, "faults": {"deviceAbsent": true}})");
    EXPECT_THROW({ DriverMsrAccess msr(*absent, *absent, core(0)); }, HardwareAccessError);
    std::uint32_t error = 0;
    EXPECT_EQ(absent->openToolsDevice(platform::kToolsDeviceInterfaceGuid, error), nullptr);
    EXPECT_EQ(error, platform::kErrorFileNotFound);

    auto failing = test::simFromJson("{" + base + R"(, "faults": {"failingControlCodes": ["0xFFF02804"]}})");
    ToolsDriverClient client(*failing);
    std::uint64_t value = 0;
    DriverCallStatus st;
    EXPECT_FALSE(client.readMsr(0xC0010064, 0, 0, value, &st));
    EXPECT_EQ(st.win32Error, platform::kErrorGenFailure);
    EXPECT_TRUE(client.writeMsr(0xC0010064, 0, 0, 2, 0)) << "other codes still work";
    EXPECT_EQ(*failing->hardware().storedMsr(0, 0xC0010064), 2u);

    EXPECT_EQ(failing->openToolsDevice("{00000000-0000-0000-0000-000000000000}", error), nullptr)
        << "only the tools device's interface is offered";
}

TEST(SimHardware, DeviceRejectsMalformedRequests) {
    auto sim = test::simFromJson(kMachine);
    std::uint32_t error = 0;
    auto device = sim->openToolsDevice(platform::kToolsDeviceInterfaceGuid, error);
    ASSERT_TRUE(device);
    std::uint8_t buffer[20] = {};
    std::uint32_t returned = 0;
    EXPECT_FALSE(device->control(0xFFF02800, buffer, 20, buffer, 20, returned, error));
    EXPECT_EQ(error, platform::kErrorInvalidFunction);
    EXPECT_FALSE(device->control(0xFFF02804, buffer, 19, buffer, 19, returned, error));
    EXPECT_EQ(error, platform::kErrorInvalidParameter);
    buffer[0] = 0x80;
    buffer[2] = 3;  // port access of width 3
    EXPECT_FALSE(device->control(0xFFF02814, buffer, 8, buffer, 8, returned, error));
    EXPECT_EQ(error, platform::kErrorInvalidParameter);
}

// ---- The machine file's hardware sections ---------------------------------------------------

TEST(SimHardware, MachineFileFieldsAreCheckedAndNamed) {
    struct Case {
        const char* what;
        const char* fields;
        const char* field;
        const char* problem;
    };
    const Case cases[] = {
        {"MSR number", R"("msrs": {"0x1_0000_0000": 1})", "msrs.0x1_0000_0000", "not an MSR number"},
        {"MSR value", R"("msrs": {"0x10": "lots"})", "msrs.0x10", "must be a number"},
        {"per-processor MSRs", R"("processors": [{"os": 0, "apic": 0, "node": 0, "msrs": []}])", "processors[0].msrs",
         "must be an object"},
        {"port value", R"("ports": {"0x80": "0x100"})", "ports.0x80", "outside 0..255"},
        {"port number", R"("ports": {"0x10000": 1})", "ports.0x10000", "not a port number"},
        {"odd hex", R"("memory": [{"address": 0, "hex": "123"}])", "memory[0].hex", "odd number"},
        {"bad hex", R"("memory": [{"address": 0, "hex": "12G4"}])", "memory[0].hex", "not a hex digit"},
        {"hex and file", R"("memory": [{"address": 0, "hex": "12", "file": "x"}])", "memory[0]", "either"},
        {"overlap", R"("memory": [{"address": 16, "hex": "0011"}, {"address": 17, "hex": "22"}])", "memory[1]",
         "overlaps memory[0]"},
        {"past the end", R"("memory": [{"address": "0xFFFFFFFFFFFFFFFF", "hex": "0011"}])", "memory[0]",
         "past the end"},
        {"missing file", R"("memory": [{"address": 0, "file": "/nonexistent/acpi.bin"}])", "memory[0].file",
         "cannot be read"},
        {"PCI device", R"("pci": [{"bus": 0, "device": 32, "function": 0}])", "pci[0].device", "outside 0..31"},
        {"PCI offset", R"("pci": [{"bus": 0, "device": 24, "function": 0, "config": {"0x02": 1}}])",
         "pci[0].config.0x02", "multiple of 4"},
        {"PCI twice", R"("pci": [{"bus": 0, "device": 24, "function": 0}, {"bus": 0, "device": 24, "function": 0}])",
         "pci[1]", "same function"},
        {"transition", R"("pstateTransition": {"maxFid": 64})", "pstateTransition.maxFid", "outside 0..63"},
        {"fault field", R"("faults": {"deviceMissing": true})", "faults.deviceMissing", "unknown field"},
        {"fault code", R"("faults": {"failingControlCodes": ["read"]})", "faults.failingControlCodes[0]",
         "must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string json = R"({"nodes": [{"cores": 1}], )" + std::string(c.fields);
        if (std::string(c.fields).find("\"processors\"") == std::string::npos) {
            json += R"(, "processors": [{"os": 0, "apic": 0, "node": 0}])";
        }
        json += "}";
        try {
            sim::parseMachine(json, "test.json");
            ADD_FAILURE() << "accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_EQ(e.field(), c.field);
            EXPECT_NE(e.problem().find(c.problem), std::string::npos) << e.problem();
        }
    }
}

TEST(SimHardware, MemoryFilesAreFoundBesideTheMachineFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("kestrune-simhw-files-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "tables");
    {
        std::ofstream(dir / "tables" / "rsdp.bin", std::ios::binary) << "RSD PTR ";
        std::ofstream(dir / "machine.json") << R"({"nodes": [{"cores": 1}],
            "processors": [{"os": 0, "apic": 0, "node": 0}],
            "memory": [{"address": "0xF0020", "file": "tables/rsdp.bin"}]})";
    }
    const auto machine = sim::loadMachineFile((dir / "machine.json").string());
    std::filesystem::remove_all(dir);
    ASSERT_EQ(machine.memory.size(), 1u);
    EXPECT_EQ(machine.memory[0].address, 0xF0020u);
    EXPECT_EQ(std::string(machine.memory[0].bytes.begin(), machine.memory[0].bytes.end()), "RSD PTR ");
}

// The machine's memory is held once: the simulated hardware takes the bytes of the
// regions and tables from the description instead of copying them.
TEST(SimHardware, TheMachineMemoryIsHeldOnce) {
    auto sim = test::simFromJson(R"({"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}],
        "memory": [{"address": "0x1000", "hex": "11223344"}], "acpi": {}})");
    EXPECT_TRUE(sim->machine().memory.empty());
    ASSERT_TRUE(sim->machine().firmware.has_value());
    EXPECT_TRUE(sim->machine().firmware->regions.empty());
    EXPECT_FALSE(sim->machine().firmware->tables.empty()) << "where the tables lie is still described";

    std::uint8_t bytes[4] = {};
    sim->hardware().readPhysical(0x1000, bytes, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[3], 0x44);
    std::uint8_t signature[8] = {};
    sim->hardware().readPhysical(sim->machine().firmware->rootPointerAddress, signature, sizeof signature);
    EXPECT_EQ(std::string(signature, signature + 8), "RSD PTR ");
}

} // namespace
} // namespace kestrune
