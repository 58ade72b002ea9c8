#include "AcpiTestSupport.h"
#include "sim/machine/AcpiSection.h"
#include "sim/machine/MachineFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(AcpiTableBuilder, PkgLengthTakesOneToFourBytes) {
    const std::pair<std::size_t, Bytes> cases[] = {
        {0, {0x01}},
        {62, {0x3F}},
        {63, {0x41, 0x04}},               // 65 = 0x041
        {4093, {0x4F, 0xFF}},             // 4095
        {4094, {0x81, 0x00, 0x01}},       // 4097 = 0x01001
        {0xFFFFF, {0xC3, 0x00, 0x00, 0x01}},  // 0x100003
    };
    for (const auto& [body, bytes] : cases) EXPECT_EQ(sim::amlPkgLength(body), bytes) << body;
    EXPECT_THROW(sim::amlPkgLength(0xFFFFFFC), sim::AcpiBuildError);
}

TEST(AcpiTableBuilder, IntegerEncodings) {
    using E = sim::AmlIntegerEncoding;
    const std::tuple<std::uint64_t, E, Bytes> cases[] = {
        {0, E::Compiler, {0x00}},
        {1, E::Compiler, {0x01}},
        {100, E::Compiler, {0x0A, 0x64}},
        {2600, E::Compiler, {0x0B, 0x28, 0x0A}},
        {95000, E::Compiler, {0x0C, 0x18, 0x73, 0x01, 0x00}},
        {0xFFFFFFFF, E::Compiler, {0x0C, 0xFF, 0xFF, 0xFF, 0xFF}},
        {~std::uint64_t{0}, E::Compiler, {0xFF}},
        {0x100000000, E::Compiler, {0x0E, 0, 0, 0, 0, 1, 0, 0, 0}},
        {0, E::Byte, {0x0A, 0x00}},
        {0x1234, E::Byte, {0x0B, 0x34, 0x12}},
        {5, E::Word, {0x0B, 0x05, 0x00}},
        {5, E::DWord, {0x0C, 0x05, 0, 0, 0}},
        {5, E::QWord, {0x0E, 0x05, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [value, encoding, bytes] : cases) {
        EXPECT_EQ(sim::amlInteger(value, encoding), bytes) << value << " as " << static_cast<int>(encoding);
    }
}

#ifdef KESTRUNE_AML_DIR
// The builder's _PSS object is byte for byte what a real ASL compiler writes.
TEST(AcpiTableBuilder, PssObjectMatchesCompiledAml) {
    std::ifstream file(std::string(KESTRUNE_AML_DIR) + "/pss_ssdt.aml", std::ios::binary);
    const Bytes compiled{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const Bytes built = sim::amlPssObject(
        {test::pss(2200, 65000, 100, 10, 0, 0), test::pss(1100, 30000, 100, 10, 1, 1)},
        sim::AmlIntegerEncoding::Compiler);
    ASSERT_GT(compiled.size(), built.size());
    EXPECT_NE(std::search(compiled.begin(), compiled.end(), built.begin(), built.end()), compiled.end());
}
#endif

TEST(AcpiTableBuilder, ImageLayoutAndChecksums) {
    sim::AcpiDescription d;
    d.processors.resize(2);
    d.processors[1].name = "CPU1";
    d.processors[1].placement = sim::AcpiProcessor::Placement::Ssdt;
    d.mcfgBase = 0xE0000000;
    d.badChecksums = {"MCFG"};
    const sim::AcpiImage image = sim::buildAcpiImage(d);

    std::vector<std::string> names;
    for (const auto& t : image.tables) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"RSDP", "FACS", "DSDT", "FACP", "SSDT1", "MCFG", "RSDT", "XSDT"}));
    for (const auto& t : image.tables) EXPECT_EQ(t.checksumValid, t.name != "MCFG") << t.name;
    EXPECT_EQ(test::placed(image, "RSDP").address, 0xF6A40u);
    EXPECT_EQ(test::placed(image, "FACS").address % 64, 0u);

    const auto& mcfg = *std::find_if(image.regions.begin(), image.regions.end(),
                                     [&](const auto& r) { return r.address == test::placed(image, "MCFG").address; });
    std::uint64_t base = 0;
    std::memcpy(&base, mcfg.bytes.data() + 44, 8);
    EXPECT_EQ(base, 0xE0000000u);
}

TEST(AcpiTableBuilder, RefusesWhatCannotBeBuilt) {
    struct Case {
        const char* what;
        std::function<void(sim::AcpiDescription&)> change;
        const char* messagePart;
    };
    const Case cases[] = {
        {"revision 1", [](auto& d) { d.revision = 1; }, "revision must be 0 or 2"},
        {"root pointer outside the BIOS area", [](auto& d) { d.rootPointerAddress = 0xD0000; }, "E0000h-FFFFFh"},
        {"unaligned root pointer", [](auto& d) { d.rootPointerAddress = 0xF0008; }, "16-byte aligned"},
        {"bad processor name", [](auto& d) { d.processors.resize(1); d.processors[0].name = "cpu0"; }, "\"cpu0\""},
        {"unknown table for a bad checksum", [](auto& d) { d.badChecksums = {"SSDT3"}; }, "\"SSDT3\""},
        {"overlap", [](auto& d) { d.rawTables.push_back({"", test::rawTable("APIC", {}), 0x7FEE0010, {}}); },
         "overlap"},
        {"raw table length", [](auto& d) {
             Bytes t = test::rawTable("APIC", {});
             t.push_back(0);
             d.rawTables.push_back({"", t, {}, {}});
         }, "says it is 36 bytes long but has 37"},
        {"raw table without bytes", [](auto& d) { d.rawTables.push_back({"x.aml", {}, {}, {}}); },
         "raw ACPI table \"x.aml\" is shorter than a 36-byte table header"},
        {"DSDT processors with a raw DSDT", [](auto& d) {
             d.processors.resize(1);
             d.rawTables.push_back({"", test::rawTable("DSDT", {}), {}, {}});
         }, "raw FACP or DSDT"},
        {"too many entries", [](auto& d) {
             d.processors.resize(1);
             d.processors[0].pss.resize(256);
         }, "at most 255"},
    };
    for (const Case& c : cases) {
        sim::AcpiDescription d;
        c.change(d);
        try {
            sim::buildAcpiImage(d);
            ADD_FAILURE() << c.what << ": built";
        } catch (const sim::AcpiBuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// A raw table can be as large as 16 MiB: its bytes move into the image instead of being copied.
TEST(AcpiTableBuilder, RawTablesMoveIntoTheImage) {
    sim::AcpiDescription d;
    d.rawTables.push_back({"apic.dat", test::rawTable("APIC", Bytes(4096, 0)), {}, {}});
    const std::uint8_t* bytes = d.rawTables[0].bytes.data();
    const sim::AcpiImage image = sim::buildAcpiImage(std::move(d));
    const auto& placed = test::placed(image, "APIC");
    const auto region = std::find_if(image.regions.begin(), image.regions.end(),
                                     [&](const auto& r) { return r.address == placed.address; });
    ASSERT_NE(region, image.regions.end());
    EXPECT_EQ(region->bytes.data(), bytes);
}

sim::AcpiDescription parseSection(const std::string& json, const std::string& source = "m.json") {
    const nlohmann::json doc = nlohmann::json::parse(json);
    return sim::parseAcpiSection(sim::JsonField(doc, source, "acpi"));
}

TEST(AcpiSection, ReadsEveryField) {
    const sim::AcpiDescription d = parseSection(R"({
      "revision": 0, "rootPointerAddress": "0xF0000", "tablesAddress": "0x7FE00000", "mcfgBase": "0xE0000000",
      "encoding": "byte",
      "processors": [
        {"table": "ssdt", "pss": [{"frequency": 2600, "power": 95000, "latency": 100, "busMasterLatency": 10,
                                   "control": 0, "status": 0}, [1900, 60000, 100, 10, 1, 1]]},
        {"name": "CPUX", "id": 7, "encoding": "compiler", "pss": []},
        {}
      ],
      "extraSsdts": 2, "dsdtPadding": 70000, "badChecksums": ["DSDT"], "zeroEntry": "rsdt",
      "lists": {"SSDT1": "xsdt"},
      "rawTables": [{"path": "tables/apic.dat", "address": "0x1000", "lists": "none"}]
    })", "machines/m.json");
    EXPECT_EQ(d.revision, 0);
    EXPECT_EQ(d.rootPointerAddress, 0xF0000u);
    EXPECT_EQ(d.tablesAddress, 0x7FE00000u);
    EXPECT_EQ(d.mcfgBase, 0xE0000000u);
    ASSERT_EQ(d.processors.size(), 3u);
    EXPECT_EQ(d.processors[0].name, "CPU0");
    EXPECT_EQ(d.processors[0].placement, sim::AcpiProcessor::Placement::Ssdt);
    EXPECT_EQ(d.processors[0].encoding, sim::AmlIntegerEncoding::Byte);
    ASSERT_EQ(d.processors[0].pss.size(), 2u);
    EXPECT_EQ(d.processors[0].pss[1].frequency, 1900u);
    EXPECT_EQ(d.processors[0].pss[1].status, 1u);
    EXPECT_EQ(d.processors[1].name, "CPUX");
    EXPECT_EQ(d.processors[1].id, 7);
    EXPECT_EQ(d.processors[1].encoding, sim::AmlIntegerEncoding::Compiler);
    EXPECT_TRUE(d.processors[1].hasPss);
    EXPECT_TRUE(d.processors[1].pss.empty());
    EXPECT_EQ(d.processors[2].name, "CPU2");
    EXPECT_FALSE(d.processors[2].hasPss);
    EXPECT_EQ(d.extraSsdts, 2);
    EXPECT_EQ(d.dsdtPadding, 70000u);
    EXPECT_EQ(d.badChecksums, (std::set<std::string>{"DSDT"}));
    EXPECT_EQ(d.zeroEntry, sim::TableLists::Rsdt);
    ASSERT_EQ(d.lists.size(), 1u);
    EXPECT_EQ(d.lists[0].second, sim::TableLists::Xsdt);
    ASSERT_EQ(d.rawTables.size(), 1u);
    EXPECT_EQ(d.rawTables[0].address, 0x1000u);
    EXPECT_EQ(d.rawTables[0].lists, sim::TableLists::None);
}

TEST(AcpiSection, ErrorsNameTheirField) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"revision": 1})", "acpi.revision"},
        {R"({"tables": []})", "acpi.tables"},
        {R"({"processors": [{"table": "xsdt"}]})", "acpi.processors[0].table"},
        {R"({"processors": [{"pss": [[1, 2, 3, 4, 5]]}]})", "acpi.processors[0].pss[0]"},
        {R"({"processors": [{"pss": [{"freq": 1}]}]})", "acpi.processors[0].pss[0].freq"},
        {R"({"encoding": "nibble"})", "acpi.encoding"},
        {R"({"zeroEntry": "all"})", "acpi.zeroEntry"},
        {R"({"rawTables": [{"address": 1}]})", "acpi.rawTables[0].path"},
        {R"({"rootPointerAddress": "0x9F000"})", "acpi.rootPointerAddress"},
    };
    for (const auto& [json, field] : cases) {
        try {
            parseSection(json);
            ADD_FAILURE() << json << ": accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_EQ(e.field(), field) << json << ": " << e.what();
        }
    }
}

TEST(AcpiSection, Wow64ComesFromTheMachineFile) {
    const char* machine =
        R"({"os": {"wow64": true}, "nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})";
    EXPECT_TRUE(sim::parseMachine(machine, "m.json").wow64);
    EXPECT_FALSE(sim::parseMachine(R"({"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})",
                                   "m.json")
                     .wow64);
}

} // namespace
} // namespace kestrune
