#include "AcpiTestSupport.h"
#include "acpi/AcpiTableDirectory.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::memoryWith;
using test::placed;

sim::AcpiDescription demoFirmware() {
    sim::AcpiDescription d;
    d.processors.resize(2);
    d.processors[0].name = "CPU0";
    d.processors[0].pss = {test::pss(2600, 95000, 100, 10, 0, 0)};
    d.processors[1].name = "CPU1";
    d.processors[1].placement = sim::AcpiProcessor::Placement::Ssdt;
    d.processors[1].pss = {test::pss(2600, 95000, 100, 10, 0, 0)};
    d.extraSsdts = 1;
    d.mcfgBase = 0xE0000000;
    return d;
}

std::vector<std::string> signatures(const AcpiTableDirectory& dir) {
    std::vector<std::string> s;
    for (const auto& t : dir.tables()) s.push_back(t->signature);
    return s;
}

// Children finish loading before the table that names them; RSDT and XSDT list
// the same tables, and each is filed once, with its bytes and address.
TEST(AcpiTableDirectory, LoadsEveryTableOnceChildrenFirst) {
    const sim::AcpiImage image = sim::buildAcpiImage(demoFirmware());
    auto memory = memoryWith(image);
    testing::internal::CaptureStdout();
    const AcpiTableDirectory dir(*memory);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(signatures(dir), (std::vector<std::string>{"FACS", "DSDT", "FACP", "SSDT", "SSDT", "MCFG", "RSDT",
                                                         "XSDT", "RSD PTR "}));
    for (const auto& region : image.regions) {
        const auto& t = *std::find_if(dir.tables().begin(), dir.tables().end(),
                                      [&](const auto& r) { return r->address == region.address; });
        EXPECT_EQ(t->data, region.bytes) << t->signature;
        EXPECT_EQ(t->length, region.bytes.size()) << t->signature;
    }

    const auto ssdts = dir.findAll("SSDT");
    ASSERT_EQ(ssdts.size(), 2u);
    EXPECT_EQ(ssdts[0]->address, placed(image, "SSDT1").address);
    EXPECT_EQ(ssdts[1]->address, placed(image, "SSDT2").address);
    EXPECT_EQ(dir.findFirst("SSDT"), ssdts[0]);
    EXPECT_EQ(dir.findFirst("MCFG")->address, placed(image, "MCFG").address);
    EXPECT_EQ(dir.findFirst("APIC"), nullptr);
    EXPECT_TRUE(dir.findAll("APIC").empty());
}

TEST(AcpiTableDirectory, RevisionZeroRootPointerIsTwentyBytesAndWalksOnlyTheRsdt) {
    sim::AcpiDescription d = demoFirmware();
    d.revision = 0;
    const sim::AcpiImage image = sim::buildAcpiImage(d);
    auto memory = memoryWith(image);
    const AcpiTableDirectory dir(*memory);

    const AcpiTableRecord* root = dir.findFirst("RSD PTR ");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->length, 20u);
    EXPECT_EQ(root->data.size(), 20u);
    EXPECT_EQ(dir.findFirst("XSDT"), nullptr);
    EXPECT_EQ(dir.tables().size(), 8u);
    for (const auto& r : memory->reads) EXPECT_NE(r.address, image.rootPointerAddress + 20) << "length read";
}

TEST(AcpiTableDirectory, TablesListedOnlyInTheXsdtAreFound) {
    sim::AcpiDescription d = demoFirmware();
    d.lists = {{"SSDT2", sim::TableLists::Xsdt}, {"MCFG", sim::TableLists::Rsdt}};
    const sim::AcpiImage image = sim::buildAcpiImage(d);
    auto memory = memoryWith(image);
    const AcpiTableDirectory dir(*memory);
    EXPECT_EQ(signatures(dir), (std::vector<std::string>{"FACS", "DSDT", "FACP", "SSDT", "MCFG", "RSDT", "SSDT",
                                                         "XSDT", "RSD PTR "}));
}

struct ChecksumCase {
    const char* table;
    int revision;
    const char* expected;  // printf format with %s for the address text
};

TEST(AcpiTableDirectory, ChecksumDiagnostics) {
    const ChecksumCase cases[] = {
        {"FACS", 2, ""},
        {"DSDT", 2, "DSDT @ %s has invalid checksum 1\n"},
        // Listed by both RSDT and XSDT: read, and checked, once per listing; filed once.
        {"SSDT2", 2, "SSDT @ %s has invalid checksum 1\nSSDT @ %s has invalid checksum 1\n"},
        // Revision 0: the 20 bytes the search returned and the 20 bytes read are both summed.
        {"RSDP", 0, "RSDP @ %s has invalid checksum 1\nRSDP @ %s has invalid checksum 1\n"},
        {"XSDT", 2, "XSDT @ %s has invalid checksum 1\n"},
    };
    for (const auto& c : cases) {
        sim::AcpiDescription d = demoFirmware();
        d.revision = c.revision;
        d.badChecksums = {c.table};
        const sim::AcpiImage image = sim::buildAcpiImage(d);
        auto memory = memoryWith(image);
        testing::internal::CaptureStdout();
        const AcpiTableDirectory dir(*memory);
        const std::string out = testing::internal::GetCapturedStdout();

        const std::uint64_t at = placed(image, c.table).address;
        char addressText[32];
        std::snprintf(addressText, sizeof addressText, "%lx", static_cast<unsigned long>(at));
        const std::string shown = std::string(c.table) == "RSDP" ? test::pointerText(at) : addressText;
        char expected[256];
        std::snprintf(expected, sizeof expected, c.expected, shown.c_str(), shown.c_str());
        EXPECT_EQ(out, expected) << c.table;
        EXPECT_EQ(dir.tables().size(), c.revision == 0 ? 8u : 9u) << c.table << ": the table is still used";
    }
}

TEST(AcpiTableDirectory, ZeroEntryEndsTheScanWithAnError) {
    for (const auto lists : {sim::TableLists::Rsdt, sim::TableLists::Xsdt}) {
        sim::AcpiDescription d = demoFirmware();
        d.zeroEntry = lists;
        auto memory = memoryWith(sim::buildAcpiImage(d));
        testing::internal::CaptureStdout();
        try {
            AcpiTableDirectory dir(*memory);
            ADD_FAILURE() << "accepted";
        } catch (const AcpiTableError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(lists == sim::TableLists::Rsdt ? "entry 4 of the RSDT" : "entry 4 of the XSDT"),
                      std::string::npos)
                << what;
            EXPECT_NE(what.find("address 0"), std::string::npos) << what;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid ACPI entry at 0\n");
    }
}

TEST(AcpiTableDirectory, NoRootPointerGivesAnEmptyDirectory) {
    test::FakePhysicalMemory memory;
    memory.place(0xE0000, std::vector<std::uint8_t>(0x20000, 0));
    memory.place(0xE0008, {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '});  // not 16-byte aligned: never compared
    const AcpiTableDirectory dir(memory);
    EXPECT_TRUE(dir.tables().empty());
    EXPECT_EQ(dir.findFirst("DSDT"), nullptr);
    EXPECT_EQ(memory.searches, 2);
}

TEST(AcpiTableDirectory, ReadsATableLongerThan64KiBWhole) {
    sim::AcpiDescription d = demoFirmware();
    d.dsdtPadding = 200000;
    const sim::AcpiImage image = sim::buildAcpiImage(d);
    auto memory = memoryWith(image);
    testing::internal::CaptureStdout();
    const AcpiTableDirectory dir(*memory);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const AcpiTableRecord* dsdt = dir.findFirst("DSDT");
    ASSERT_NE(dsdt, nullptr);
    EXPECT_GT(dsdt->length, 200000u);
    EXPECT_EQ(dsdt->length, placed(image, "DSDT").length);
}

// Hand-made table sets that a careless walk would loop on, overrun or truncate.
TEST(AcpiTableDirectory, HostileTableListsAreBounded) {
    constexpr std::uint64_t kRsdp = 0xF0000;
    constexpr std::uint32_t kRsdt = 0x100000;
    auto rootPointer = [](std::uint32_t rsdt) {
        std::vector<std::uint8_t> r(20, 0);
        std::memcpy(r.data(), "RSD PTR ", 8);
        test::put32(r, 16, rsdt);
        unsigned sum = 0;
        for (auto b : r) sum += b;
        r[8] = static_cast<std::uint8_t>(-sum);
        return r;
    };

    {  // An RSDT that lists itself and a second RSDT that lists the first.
        test::FakePhysicalMemory memory;
        memory.place(kRsdp, rootPointer(kRsdt));
        std::vector<std::uint8_t> body(8);
        test::put32(body, 0, kRsdt);
        test::put32(body, 4, kRsdt + 0x1000);
        memory.place(kRsdt, test::rawTable("RSDT", body));
        std::vector<std::uint8_t> back(4);
        test::put32(back, 0, kRsdt);
        memory.place(kRsdt + 0x1000, test::rawTable("RSDT", back));
        const AcpiTableDirectory dir(memory);
        EXPECT_EQ(signatures(dir), (std::vector<std::string>{"RSDT", "RSDT", "RSD PTR "}));
    }
    {  // 300 entries: the walk does not stop at 255.
        test::FakePhysicalMemory memory;
        memory.place(kRsdp, rootPointer(kRsdt));
        std::vector<std::uint8_t> body(4 * 300);
        for (std::uint32_t i = 0; i < 300; ++i) {
            const std::uint32_t at = 0x200000 + 0x100 * i;
            test::put32(body, 4 * i, at);
            memory.place(at, test::rawTable("SSDT", {}));
        }
        memory.place(kRsdt, test::rawTable("RSDT", body));
        const AcpiTableDirectory dir(memory);
        EXPECT_EQ(dir.findAll("SSDT").size(), 300u);
    }
    {  // Lengths that cannot be a table are skipped with a line each, not allocated or read.
        test::FakePhysicalMemory memory;
        memory.place(kRsdp, rootPointer(kRsdt));
        std::vector<std::uint8_t> body(8);
        test::put32(body, 0, 0x300000);
        test::put32(body, 4, 0x400000);
        memory.place(kRsdt, test::rawTable("RSDT", body));
        std::vector<std::uint8_t> huge = test::rawTable("SSDT", {});
        test::put32(huge, 4, 0x40000000);
        memory.place(0x300000, huge);
        std::vector<std::uint8_t> tiny = test::rawTable("SSDT", {});
        test::put32(tiny, 4, 8);
        memory.place(0x400000, tiny);
        testing::internal::CaptureStdout();
        const AcpiTableDirectory dir(memory);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "ACPI table at 300000 has invalid length 1073741824; skipped\n"
                  "ACPI table at 400000 has invalid length 8; skipped\n");
        EXPECT_EQ(signatures(dir), (std::vector<std::string>{"RSDT", "RSD PTR "}));
    }
    {  // Sixteen entries that each read as a 15 MiB table: the whole stays within its budget.
        test::FakePhysicalMemory memory;
        memory.place(kRsdp, rootPointer(kRsdt));
        std::vector<std::uint8_t> lengths(64);
        for (std::size_t i = 0; i < lengths.size(); i += 4) test::put32(lengths, i, 15u << 20);
        memory.place(0x500000, lengths);
        std::vector<std::uint8_t> body(4 * 16);
        for (std::uint32_t i = 0; i < 16; ++i) test::put32(body, 4 * i, 0x500000 - 4 + 4 * i);
        memory.place(kRsdt, test::rawTable("RSDT", body));
        testing::internal::CaptureStdout();
        const AcpiTableDirectory dir(memory);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("ACPI tables exceed 64 MiB in all; the rest are skipped\n"), std::string::npos) << out;
        std::uint64_t kept = 0;
        for (const auto& t : dir.tables()) kept += t->data.size();
        EXPECT_LE(kept, AcpiTableDirectory::kMaxTotalBytes);
    }
}

// Hardware-reduced firmware has no FACS and may name its DSDT in the 64-bit field only.
TEST(AcpiTableDirectory, FacpWithoutThirtyTwoBitPointersUsesTheWideFields) {
    constexpr std::uint64_t kDsdt = 0x9FD44;
    std::vector<std::uint8_t> facpBody(276 - 36, 0);
    test::put32(facpBody, 112 - 36, 1u << 20);  // HW_REDUCED_ACPI
    test::put64(facpBody, 140 - 36, kDsdt);
    sim::AcpiDescription d;
    d.rawTables.push_back({"", test::rawTable("FACP", facpBody), std::nullopt, std::nullopt});
    d.rawTables.push_back({"", test::rawTable("DSDT", {}), kDsdt, std::nullopt});
    auto memory = memoryWith(sim::buildAcpiImage(d));
    const AcpiTableDirectory dir(*memory);
    EXPECT_EQ(signatures(dir), (std::vector<std::string>{"DSDT", "FACP", "RSDT", "XSDT", "RSD PTR "}));
    EXPECT_EQ(dir.findFirst("DSDT")->address, kDsdt);

    // Without the hardware-reduced flag a FACP with no FACS at all is an invalid entry.
    d.rawTables[0].bytes = test::rawTable("FACP", std::vector<std::uint8_t>(276 - 36, 0));
    auto broken = memoryWith(sim::buildAcpiImage(d));
    testing::internal::CaptureStdout();
    EXPECT_THROW(AcpiTableDirectory{*broken}, AcpiTableError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid ACPI entry at 0\n");
}

} // namespace
} // namespace kestrune
