#include "hw/DriverMmioAccess.h"
#include "hw/ToolsDriverClient.h"
#include "platform/ToolsServiceWire.h"
#include "toolsd/EcamWindows.h"
#include "toolsd/FirmwareAreas.h"
#include "ToolsFakes.h"
#include "ToolsServiceRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace kestrune {
namespace {

using toolsd::AddressRange;
using toolsd::FirmwareAreas;

std::string hex(std::uint64_t v) {
    char s[32];
    std::snprintf(s, sizeof s, "%llX", static_cast<unsigned long long>(v));
    return s;
}

TEST(FirmwareAreas, AreTheFirmwaresRangesLessRamAndWhatDevicesClaimed) {
    test::FakeDeviceTree tree("kestrune-areas");
    const FirmwareAreas areas = FirmwareAreas::fromSystem(tree.root().string());
    // From /proc/iomem: the BIOS area (not in iomem, always), the ACPI tables,
    // of the reserved ranges only the tables in them (page 0 and the rest of the
    // range at 3 MiB hold none); from the firmware's map: the tables at 5 MiB.
    // The ECAM window's reserved range is claimed whole.
    using Tree = test::FakeDeviceTree;
    EXPECT_EQ(areas.ranges(), (std::vector<AddressRange>{{0xE0000, 0xFFFFF},
                                                         {0x200000, 0x20FFFF},
                                                         {Tree::kRsdt, Tree::kRsdt + 39},
                                                         {Tree::kFacp, Tree::kFacp + 147},
                                                         {Tree::kFacs, Tree::kFacs + 63},
                                                         {0x500000, 0x50FFFF}}));
    EXPECT_TRUE(areas.contains(0xE0000, 0x20000));
    EXPECT_FALSE(areas.contains(0xE0000, 0x20001)) << "runs into RAM";
    EXPECT_FALSE(areas.contains(0xDFFFF, 2));
    EXPECT_FALSE(areas.contains(0x200000, 0)) << "nothing is no read";
    EXPECT_FALSE(areas.contains(~std::uint64_t{0}, 2)) << "wraps around";

    // A process without privileges sees every address as 0: nothing but the BIOS area.
    std::vector<AddressRange> firmware, reserved, excluded;
    toolsd::readIomem("00000000-00000000 : Reserved\n00000000-00000000 : System RAM\n", firmware, reserved, excluded);
    EXPECT_TRUE(firmware.empty());
    EXPECT_TRUE(reserved.empty());
    EXPECT_EQ(FirmwareAreas(firmware, excluded).ranges(), (std::vector<AddressRange>{FirmwareAreas::kBiosArea}));
    // RAM wins over a reserved range that overlaps it, and over the BIOS area.
    EXPECT_EQ(FirmwareAreas({{0x1000, 0x3FFF}}, {{0x2000, 0x2FFF}, {0xF0000, 0xF0FFF}}).ranges(),
              (std::vector<AddressRange>{{0x1000, 0x1FFF}, {0x3000, 0x3FFF}, {0xE0000, 0xEFFFF}, {0xF1000, 0xFFFFF}}));
}

// The tables' extents, found as the program finds them, in memory that lists
// itself, points outside and nests: each read bounded, each table once.
TEST(FirmwareAreas, TableExtentsFollowTheRootPointersChain) {
    std::vector<std::uint8_t> memory(0x200000, 0);
    const auto put = [&](std::uint64_t at, std::vector<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), memory.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const auto table = [&](std::uint64_t at, const char* signature, std::uint32_t length) {
        put(at, {std::uint8_t(signature[0]), std::uint8_t(signature[1]), std::uint8_t(signature[2]),
                 std::uint8_t(signature[3])});
        put(at + 4, test::littleEndian(length, 4));
    };
    // A revision 2 root pointer in the second block: RSDT and XSDT.
    put(0xF0100, {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '});
    memory[0xF0100 + 15] = 2;
    put(0xF0100 + 16, test::littleEndian(0x100000, 4));
    put(0xF0100 + 24, test::littleEndian(0x110000, 8));
    table(0x100000, "RSDT", 36 + 12);  // the FACP, itself, and far outside memory
    put(0x100000 + 36, test::littleEndian(0x120000, 4));
    put(0x100000 + 40, test::littleEndian(0x100000, 4));
    put(0x100000 + 44, test::littleEndian(0xFFFFFFF0, 4));
    table(0x110000, "XSDT", 36 + 8);  // an SSDT with a length the program would not take
    put(0x110000 + 36, test::littleEndian(0x130000, 8));
    table(0x130000, "SSDT", 20);
    table(0x120000, "FACP", 148);  // FACS by its 64-bit field, DSDT by its 32-bit one
    put(0x120000 + 40, test::littleEndian(0x140000, 4));
    put(0x120000 + 132, test::littleEndian(0x150000, 8));
    table(0x140000, "DSDT", 0x1000);
    table(0x150000, "FACS", 64);
    int reads = 0;
    auto extents = toolsd::acpiTableExtents([&](std::uint64_t address, std::uint8_t* out, std::size_t n) {
        ++reads;
        if (address > memory.size() || n > memory.size() - address) return false;
        std::copy_n(memory.begin() + static_cast<std::ptrdiff_t>(address), n, out);
        return true;
    });
    std::sort(extents.begin(), extents.end(), [](auto& a, auto& b) { return a.first < b.first; });
    EXPECT_EQ(extents, (std::vector<AddressRange>{{0x100000, 0x10002F},
                                                  {0x110000, 0x11002B},
                                                  {0x120000, 0x120093},
                                                  {0x130000, 0x130007},
                                                  {0x140000, 0x140FFF},
                                                  {0x150000, 0x15003F}}));
    EXPECT_LT(reads, 20);
}

TEST(EcamWindows, ComeFromTheMcfgTableElseFromIomem) {
    test::FakeDeviceTree tree("kestrune-ecam");
    const toolsd::EcamWindows fromTable = toolsd::EcamWindows::fromSystem(tree.root().string());
    ASSERT_EQ(fromTable.windows().size(), 1u);
    const auto f3 = fromTable.decode(test::FakeDeviceTree::kNorthBridgeF3 + 0x1E4);
    ASSERT_TRUE(f3);
    EXPECT_EQ(f3->function.device, 0x18);
    EXPECT_EQ(f3->function.function, 3);
    EXPECT_EQ(f3->reg, 0x1E4);
    EXPECT_FALSE(fromTable.decode(test::FakeDeviceTree::kEcamBase + (1 << 20))) << "bus 1 is outside the window";

    const auto fromIomem = toolsd::readIomemEcam("  e0100000-e01fffff : PCI MMCONFIG 0000 [bus 01-01]\n");
    ASSERT_EQ(fromIomem.size(), 1u);
    EXPECT_EQ(fromIomem[0].base, 0xE0000000u) << "the base is where bus 0 would lie";
    EXPECT_EQ(fromIomem[0].startBus, 1);
    EXPECT_TRUE(toolsd::EcamWindows(fromIomem).decode(0xE0100000));
    EXPECT_FALSE(toolsd::EcamWindows(fromIomem).decode(0xE00FFFFF));
}

// Every kind of request through the socket, the policy deciding: what the
// program needs is served (and reaches the files), everything else is refused
// with one line in the log and the failure missing hardware would give.
TEST(ToolsServicePolicy, ServesWhatTheProgramNeedsAndRefusesTheRest) {
    test::FakeDeviceTree tree("kestrune-policy");
    const std::string socket = (tree.root() / "toolsd.sock").string();
    test::ServiceThread service(socket, test::hostHardware(tree),
                                toolsd::ServicePolicy::fromSystem(tree.root().string()));
    test::ServiceOpener opener(socket);
    ToolsDriverClient client(opener);
    ASSERT_TRUE(client.open());
    test::FakeToolsPlatform placement;
    DriverMmioAccess mmio(opener, placement, CoreInfo{});

    // What a call made of it: the value it brought, "ok", or "refused".
    const auto outcome = [](bool ok, const DriverCallStatus& st, const std::string& value = "ok") {
        return ok && st.driverStatus == 0 ? value : "refused";
    };
    const auto readMsr = [&](std::uint32_t msr) {
        std::uint64_t v = 0;
        DriverCallStatus st;
        const bool ok = client.readMsr(msr, 0, 0, v, &st);
        return outcome(ok, st, hex(v));
    };
    const auto writeMsr = [&](std::uint32_t msr, std::uint64_t v) {
        DriverCallStatus st;
        const bool ok = client.writeMsr(msr, 0, 0, static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32),
                                        &st);
        const auto written = test::readFileAt(tree.msr(opener.processor), msr, 8);
        return outcome(ok, st, written == test::littleEndian(v, 8) ? "written" : "not written");
    };
    const auto port = [&](std::uint16_t number, int width, bool write, std::uint32_t value = 0) {
        DriverCallStatus st;
        std::uint32_t v = 0;
        bool ok = false;
        if (write) {
            ok = width == 1   ? client.writePort8(number, static_cast<std::uint8_t>(value), &st)
                 : width == 2 ? client.writePort16(number, static_cast<std::uint16_t>(value), &st)
                              : client.writePort32(number, value, &st);
        } else {
            ok = client.readPort32(number, v, &st);
        }
        return outcome(ok, st, write ? "ok" : hex(v));
    };
    const auto readMemory = [&](std::uint64_t address, std::uint16_t n) {
        std::vector<std::uint8_t> bytes(n);
        DriverCallStatus st;
        const auto low = static_cast<std::uint32_t>(address);
        const bool ok = client.readMemory(low, static_cast<std::uint32_t>(address >> 32), n, bytes.data(), &st);
        return outcome(ok, st, std::string(bytes.begin(), bytes.begin() + std::min<std::size_t>(n, 4)));
    };
    const auto readPci = [&](std::uint8_t device, std::uint8_t function, std::uint16_t reg) {
        std::uint32_t v = 0;
        DriverCallStatus st;
        const bool ok = client.readPciExt32(0, 0, device, function, reg, v, &st);
        return outcome(ok, st, hex(v));
    };
    const auto writePci = [&](std::uint8_t device, std::uint8_t function, std::uint8_t reg, std::uint32_t v) {
        DriverCallStatus st;
        return outcome(client.writePci32(0, device, function, reg, v, &st), st);
    };
    const auto mmioRead = [&](std::uint64_t address) {
        std::uint32_t v = 0;
        const bool ok = mmio.read32(static_cast<std::uint32_t>(address >> 32), static_cast<std::uint32_t>(address), v,
                                    true);
        return ok ? hex(v) : "refused";
    };
    const auto mmioWrite = [&](std::uint64_t address, std::uint32_t v) {
        const bool ok = mmio.write32(static_cast<std::uint32_t>(address >> 32), static_cast<std::uint32_t>(address),
                                     v, true);
        const auto written = test::readFileAt(tree.root() / "dev/mem", address, 4);
        return !ok ? "refused" : written == test::littleEndian(v, 4) ? "written" : "not written";
    };

    using F3 = test::FakeDeviceTree;
    struct Row {
        const char* what;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"MSR read the program makes, on the processor named", [&] {
             opener.processor = 2;
             return readMsr(F3::kStatusMsr);
         }, "8000000000000002"},
        {"MSR read of another register", [&] { return readMsr(0xC0000080); }, "refused"},
        // In the fake files MSRs overlap: C001_0062h is written on another processor than the definitions.
        {"P-state control: a P-state number", [&] { opener.processor = 3; return writeMsr(0xC0010062, 2); }, "written"},
        {"P-state control: more than its field", [&] { return writeMsr(0xC0010062, 8); }, "refused"},
        {"P-state definition: enable, FID, VID, NB VID changed", [&] {
             opener.processor = 1;
             return writeMsr(0xC0010064, F3::kDefinition0 ^ 0x80000000FE00FFFFull);
         }, "written"},
        {"P-state definition: a kept bit changed", [&] { return writeMsr(0xC0010065, 1u << 16); }, "refused"},
        {"northbridge configuration: bit 46 set",
         [&] { return writeMsr(0xC001001F, F3::kNorthBridgeConfig | 1ull << 46); }, "written"},
        {"northbridge configuration: another bit", [&] { return writeMsr(0xC001001F, F3::kNorthBridgeConfig | 1); },
         "refused"},
        {"ECAM base register written", [&] { return writeMsr(0xC0010058, 0xE0000021); }, "refused"},
        {"operating-point control: bits beyond its fields", [&] { return writeMsr(0xC0010070, 1ull << 32); },
         "refused"},
        // Processor 2 has P-state 0 only: FID 0Eh, DID 0, VID 1Ch, NB VID 0.
        {"operating point: P-state 0's", [&] { opener.processor = 2; return writeMsr(0xC0010070, 0x380E); },
         "written"},
        {"operating point: slower at P-state 0's voltage", [&] { return writeMsr(0xC0010070, 0x384A); }, "written"},
        {"operating point: VID 0, the highest voltage", [&] { return writeMsr(0xC0010070, 0x000E); }, "refused"},
        {"operating point: FID 3Fh", [&] { return writeMsr(0xC0010070, 0x383F); }, "refused"},
        {"operating point: P-state 0's speed at less voltage", [&] { return writeMsr(0xC0010070, 0x400E); },
         "refused"},
        {"operating point: a divisor of 32", [&] { return writeMsr(0xC0010070, 0x394E); }, "refused"},
        {"configuration address, whole dword", [&] { return port(0xCF8, 4, true, 0x8000C300); }, "ok"},
        {"configuration data of the north bridge", [&] { return port(0xCFC, 4, false); }, "12031022"},
        {"configuration address read back", [&] { return port(0xCF8, 4, false); }, "8000C300"},
        {"configuration address with reserved bits 30:28: not kept",
         [&] { port(0xCF8, 4, true, 0xF000C3DC); return port(0xCF8, 4, false); }, "8000C3DC"},
        {"configuration data: the NB VID of F3xDC", [&] { return port(0xCFC, 4, true, 0x3000); }, "ok"},
        {"configuration data: another bit of F3xDC", [&] { return port(0xCFC, 4, true, 0x3001); }, "refused"},
        {"configuration data: F3x64 bit 0 by a byte",
         [&] { port(0xCF8, 4, true, 0x8000C364); return port(0xCFC, 1, true, 1); }, "ok"},
        {"configuration data: F3x64 bit 1", [&] { return port(0xCFC, 1, true, 3); }, "refused"},
        {"configuration data: the DRAM address map F1x40",
         [&] { port(0xCF8, 4, true, 0x8000C140); return port(0xCFC, 4, true, 0xFFFFFFFF); }, "refused"},
        {"configuration address by bytes (CF9h resets)", [&] { return port(0xCF9, 1, true, 6); }, "refused"},
        {"configuration address by words", [&] { return port(0xCF8, 2, true, 0x1000); }, "refused"},
        {"configuration data of another function's BAR",
         [&] { port(0xCF8, 4, true, 0x80001010); return port(0xCFC, 4, false); }, "refused"},
        {"configuration data of another function's ids",
         [&] { port(0xCF8, 4, true, 0x80001000); return port(0xCFC, 4, false); }, "12348086"},
        {"another port", [&] { return port(0x80, 1, true, 0x12); }, "refused"},
        {"memory in the BIOS area", [&] { return readMemory(0xF0010, 8); }, "RSD "},
        {"memory among the ACPI tables", [&] { return readMemory(0x200000, 256); }, "DSDT"},
        {"memory in RAM", [&] { return readMemory(0x100000, 16); }, "refused"},
        {"memory a device claimed in a reserved range", [&] { return readMemory(0x300000, 16); }, "refused"},
        {"memory of the RSDT in a reserved range", [&] { return readMemory(F3::kRsdt, 40); }, "RSDT"},
        {"memory of the FACS the FACP names", [&] { return readMemory(F3::kFacs, 64); }, "FACS"},
        {"memory past the RSDT's end", [&] { return readMemory(F3::kRsdt, 41); }, "refused"},
        {"unclaimed reserved memory, where no table lies", [&] { return readMemory(0x308000, 16); }, "refused"},
        {"reserved page 0, where no table lies", [&] { return readMemory(0x0, 16); }, "refused"},
        {"memory in the configuration window", [&] { return readMemory(F3::kNorthBridgeF3, 4); }, "refused"},
        {"memory written", [&] {
             DriverCallStatus st;
             const std::uint8_t b[2] = {1, 2};
             return outcome(client.writeMemory(0x200000, 0, 2, b, &st), st);
         }, "refused"},
        {"search for the root pointer", [&] {
             std::uint64_t found = 0;
             std::uint8_t out[9] = {};
             DriverCallStatus st;
             const bool ok = client.searchMemory(0xF0000, 0, 0xFFFF, "RSD PTR ", 8, 16, found, out, 9, &st);
             return outcome(ok, st, hex(found));
         }, "F0010"},
        {"search over RAM", [&] {
             std::uint64_t found = 0;
             DriverCallStatus st;
             const bool ok = client.searchMemory(0x100000, 0, 0xFFFF, "RSD PTR ", 8, 16, found, nullptr, 0, &st);
             return outcome(ok, st, hex(found));
         }, "refused"},
        {"PCI: the north bridge", [&] { return readPci(0x18, 3, 0xE8); }, "11223344"},
        {"PCI: the north bridge's extended space", [&] { return readPci(0x18, 4, 0x1C4); }, "AABBCCDD"},
        {"PCI: the north bridge's NB VID written", [&] { return writePci(0x18, 3, 0xDC, 0x5000); }, "ok"},
        {"PCI: F3xDC bits beside the NB VID", [&] { return writePci(0x18, 3, 0xDC, 0x80005000); }, "refused"},
        {"PCI: F3xA0 bits 29 and 13:11", [&] { return writePci(0x18, 3, 0xA0, 0x20003800); }, "ok"},
        {"PCI: F3xA0 bit 8", [&] { return writePci(0x18, 3, 0xA0, 0x100); }, "refused"},
        {"PCI: the DRAM address map F1x40", [&] { return writePci(0x18, 1, 0x40, 0xFFFFFFFF); }, "refused"},
        {"PCI: the DRAM controller F2x90", [&] { return writePci(0x19, 2, 0x90, 0xFFFFFFFF); }, "refused"},
        {"PCI: F4x1E4's P1 copy", [&] {
             DriverCallStatus st;
             return outcome(client.writePciExt32(0, 0, 0x18, 4, 0x1E4, 0x0000380E, &st), st);
         }, "ok"},
        {"PCI: F4x1E4 above the copy", [&] {
             DriverCallStatus st;
             return outcome(client.writePciExt32(0, 0, 0x18, 4, 0x1E4, 0x0001380E, &st), st);
         }, "refused"},
        {"PCI: another function's ids", [&] { return readPci(0x02, 0, 0); }, "12348086"},
        {"PCI: another function's BAR", [&] { return readPci(0x02, 0, 0x10); }, "refused"},
        {"PCI: another function written", [&] { return writePci(0x02, 0, 0x04, 0x6); }, "refused"},
        {"ECAM: the north bridge", [&] { return mmioRead(F3::kNorthBridgeF3); }, "12031022"},
        {"ECAM: F3x64 bit 0 written", [&] { return mmioWrite(F3::kNorthBridgeF3 + 0x64, 1); }, "written"},
        // Read when mapped (a north-bridge register), the write back refused.
        {"ECAM: F3x64 other bits", [&] { return mmioWrite(F3::kNorthBridgeF3 + 0x64, 0x1235); }, "not written"},
        {"ECAM: the DRAM controller F2x90",
         [&] { return mmioWrite(F3::kNorthBridgeF3 - 0x1000 + 0x90, 0xFFFFFFFF); }, "not written"},
        {"ECAM: another function's ids", [&] { return mmioRead(F3::kOtherFunction); }, "12348086"},
        {"ECAM: another function's BAR", [&] { return mmioRead(F3::kOtherFunction + 0x10); }, "refused"},
        // The register is read when mapped (allowed here), the write back refused.
        {"ECAM: another function written", [&] { return mmioWrite(F3::kOtherFunction, 6); }, "not written"},
        {"ECAM: outside the window", [&] { return mmioRead(0x200000); }, "refused"},
        {"a mapping asked for directly", [&] {
             std::uint32_t error = 0;
             auto device = platform::ToolsSocketDevice::connect(socket, [] { return 0; }, error);
             std::vector<std::uint8_t> reply;
             const std::vector<std::uint8_t> record(33, 0);
             const bool served = device && device->exchange(ioctl::kMapPhysical, record, 33, reply, error) && error == 0;
             return served ? "ok" : "refused";
         }, "refused"},
        {"a code the service does not serve", [&] {
             DriverCallStatus st;
             std::uint8_t b[8] = {};
             return outcome(client.call(0xFFF02838, b, sizeof b, &st), st);
         }, "refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t before = service.log().size();
        const bool refused = row.expected == "refused" || row.expected == "not written";
        EXPECT_EQ(row.run(), row.expected) << [&] {
            std::string all;
            for (const std::string& line : service.log()) all += line + "\n";
            return all;
        }();
        const std::vector<std::string> log = service.log();
        ASSERT_EQ(log.size(), before + (refused ? 1 : 0)) << "one line for each refusal";
        if (refused) {
            EXPECT_EQ(log.back().rfind("refused pid ", 0), 0u) << log.back();
        }
    }
    EXPECT_EQ(test::readFileAt(tree.pci("0000:00:18.3"), 0xDC, 4), test::littleEndian(0x5000, 4));
    EXPECT_EQ(test::readFileAt(tree.pci("0000:00:18.3"), 0x64, 4), test::littleEndian(1, 4));
    EXPECT_EQ(test::readFileAt(tree.pci("0000:00:18.4"), 0x1E4, 4), test::littleEndian(0x380E, 4));
    EXPECT_EQ(test::readFileAt(tree.root() / "dev/port", 0xCF8, 8), std::vector<std::uint8_t>(8, 0))
        << "the configuration ports are never used";
}

// On a processor the program is not for nothing is served: the greeting says
// so, and its connection ends there, whatever the client sends after it.
TEST(ToolsServicePolicy, ServesNothingOnAProcessorTheProgramIsNotFor) {
    using Tree = test::FakeDeviceTree;
    struct Case {
        const char* what;
        std::string cpuinfo;
        bool served;
    };
    const Case cases[] = {
        {"family 10h", Tree::cpuinfo("AuthenticORV", 16), true},
        {"family 0Fh", Tree::cpuinfo("AuthenticORV", 15), true},
        {"family 11h", Tree::cpuinfo("AuthenticORV", 17), true},
        {"a later family", Tree::cpuinfo("AuthenticORV", 21), false},
        {"another vendor's family 0Fh", Tree::cpuinfo("GenuineIntel", 15), false},
        {"one processor of another family",
         Tree::cpuinfo("AuthenticORV", 16) + "processor\t: 4\nvendor_id\t: AuthenticORV\ncpu family\t: 23\n", false},
        {"no processor listed", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree("kestrune-processor");
        test::writeText(tree.root() / "proc/cpuinfo", c.cpuinfo);
        const std::string socket = (tree.root() / "toolsd.sock").string();
        test::ServiceThread service(socket, test::hostHardware(tree),
                                    toolsd::ServicePolicy::fromSystem(tree.root().string()));
        test::ServiceOpener opener(socket);
        ToolsDriverClient client(opener);
        EXPECT_EQ(client.open(), c.served);
        if (c.served) continue;

        // A client that goes on after the refused greeting: a P-state control write.
        const auto before = test::readFileAt(tree.msr(0), 0xC0010062, 8);
        const int fd = test::connectTo(socket);
        ASSERT_GE(fd, 0);
        const auto header = [](platform::FrameHeader h) {
            std::uint8_t head[platform::kFrameHeaderBytes];
            platform::encodeFrameHeader(h, head);
            return std::vector<std::uint8_t>(head, head + sizeof head);
        };
        std::vector<std::uint8_t> bytes = header({platform::FrameKind::Hello, 0, 0, 0, 0});
        const auto request = header({platform::FrameKind::Control, 0, ioctl::kWriteMsr, 20, 0});
        bytes.insert(bytes.end(), request.begin(), request.end());
        const auto msr = test::littleEndian(0xC0010062, 4);
        bytes.insert(bytes.end(), msr.begin(), msr.end());
        bytes.push_back(1);  // P-state 1
        bytes.resize(bytes.size() + 15, 0);
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::vector<std::uint8_t> got;
        std::uint8_t chunk[256];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) got.insert(got.end(), chunk, chunk + n);
        ::close(fd);
        ASSERT_EQ(got.size(), platform::kFrameHeaderBytes) << "the greeting's answer and then the end";
        EXPECT_EQ(got[1], 0x81);
        EXPECT_NE(got[4], 0) << "an error in the greeting's answer";
        EXPECT_EQ(test::readFileAt(tree.msr(0), 0xC0010062, 8), before) << "nothing written";
    }
}

} // namespace
} // namespace kestrune
