#include "AcpiTestSupport.h"
#include "acpi/PssPackageReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kestrune {
namespace {

using Packages = std::vector<PssPackageReader::Package>;
using Bytes = std::vector<std::uint8_t>;

Packages scan(const Bytes& bytes) {
    Packages out;
    PssPackageReader::scanTable(bytes.data(), bytes.size(), out);
    return out;
}

// The reader over a whole simulated firmware.
Packages readerPackages(const sim::AcpiDescription& d) {
    auto memory = test::memoryWith(sim::buildAcpiImage(d));
    const AcpiTableDirectory dir(*memory);
    PssPackageReader reader(dir);
    return reader.packages();
}

PssEntry entry(std::uint32_t f, std::uint32_t p, std::uint32_t l, std::uint32_t b, std::uint32_t c, std::uint32_t s) {
    return {f, p, l, b, c, s};
}

sim::AcpiProcessor processor(const char* name, sim::AcpiProcessor::Placement where,
                             std::vector<sim::AcpiPssEntry> pss) {
    sim::AcpiProcessor p;
    p.name = name;
    p.placement = where;
    p.pss = std::move(pss);
    return p;
}

constexpr auto kDsdt = sim::AcpiProcessor::Placement::Dsdt;
constexpr auto kSsdt = sim::AcpiProcessor::Placement::Ssdt;

TEST(PssPackageReader, DsdtPackagesComeBeforeSsdtPackagesAndIndexFollowsOrder) {
    sim::AcpiDescription d;
    d.processors = {
        processor("CPU0", kDsdt, {test::pss(2600, 95000, 100, 10, 0, 0), test::pss(1900, 60000, 100, 10, 1, 1),
                                  test::pss(1000, 32000, 100, 10, 2, 2)}),
        processor("CPU1", kSsdt, {test::pss(2200, 65000, 100, 10, 0, 0)}),
        processor("CPU2", kSsdt, {test::pss(2000, 60000, 100, 10, 0, 0)}),
    };
    d.processors[0].encoding = sim::AmlIntegerEncoding::DWord;
    auto memory = test::memoryWith(sim::buildAcpiImage(d));
    const AcpiTableDirectory dir(*memory);
    PssPackageReader reader(dir);

    std::vector<PssEntry> out{entry(1, 1, 1, 1, 1, 1)};
    EXPECT_EQ(reader.package(0u, out), 0);
    EXPECT_EQ(out, (std::vector<PssEntry>{entry(2600, 95000, 100, 10, 0, 0), entry(1900, 60000, 100, 10, 1, 1),
                                          entry(1000, 32000, 100, 10, 2, 2)}));
    EXPECT_EQ(reader.package(1u, out), 0);
    EXPECT_EQ(out, (std::vector<PssEntry>{entry(2200, 65000, 100, 10, 0, 0)}));
    EXPECT_EQ(reader.package(2u, out), 0);
    EXPECT_EQ(out[0].frequency, 2000u);
    EXPECT_EQ(reader.package(3u, out), -1);
    EXPECT_EQ(out[0].frequency, 2000u) << "a failed request leaves the output alone";
}

TEST(PssPackageReader, EveryIntegerEncodingDecodesTheSameValues) {
    const std::vector<sim::AcpiPssEntry> pss = {test::pss(2600, 95000, 0x64, 10, 0, 0),
                                                test::pss(800, 20000, 0x64, 1, 1, 0xFFFFFFFF)};
    Packages reference;
    for (const auto encoding : {sim::AmlIntegerEncoding::DWord, sim::AmlIntegerEncoding::Byte,
                                sim::AmlIntegerEncoding::Word, sim::AmlIntegerEncoding::QWord,
                                sim::AmlIntegerEncoding::Compiler}) {
        const Packages found = scan(sim::amlPssObject(pss, encoding));
        ASSERT_EQ(found.size(), 1u);
        if (reference.empty()) {
            reference = found;
            EXPECT_EQ(found[0][1], entry(800, 20000, 100, 1, 1, 0xFFFFFFFF));
        }
        EXPECT_EQ(found, reference) << "encoding " << static_cast<int>(encoding);
    }
    // ZeroOp, OneOp, OnesOp and QWordPrefix each advance past themselves.
    EXPECT_EQ(scan({0x08, '_', 'P', 'S', 'S', 0x12, 0x10, 0x01, 0x12, 0x0D, 0x06, 0x00, 0x01, 0xFF,  //
                    0x0E, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x07, 0x0A, 0x08}),
              (Packages{{entry(0, 1, 0xFFFFFFFF, 5, 7, 8)}}));
}

TEST(PssPackageReader, AnEmptyPackageCountsAndShiftsLaterIndices) {
    sim::AcpiDescription d;
    d.processors = {processor("CPU0", kDsdt, {}), processor("CPU1", kDsdt, {test::pss(2600, 95000, 100, 10, 0, 0)})};
    const Packages found = readerPackages(d);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].empty());
    EXPECT_EQ(found[1], (std::vector<PssEntry>{entry(2600, 95000, 100, 10, 0, 0)}));
}

TEST(PssPackageReader, OnlyNameOpFollowedByPssMatches) {
    const Bytes object = sim::amlPssObject({test::pss(2600, 95000, 100, 10, 0, 0)}, sim::AmlIntegerEncoding::Byte);
    Bytes xpss = object;
    xpss[1] = 'X';
    Bytes bare(object.begin() + 1, object.end());  // "_PSS" with no NameOp before it
    Bytes methodCall = bare;
    methodCall.insert(methodCall.begin(), 0x14);  // MethodOp
    for (const Bytes& bytes : {xpss, bare, methodCall}) EXPECT_TRUE(scan(bytes).empty());
    EXPECT_EQ(scan(object).size(), 1u);
}

// A name or expression where an integer should be reads as 0, and the next field starts there.
TEST(PssPackageReader, OtherEncodingsReadAsZeroWithoutAdvancing) {
    const Bytes bytes = {0x08, '_', 'P', 'S', 'S', 0x12, 0x0C, 0x01, 0x12, 0x09, 0x06, 0x0B, 0x28, 0x0A, 'F', 'R', 'E',
                         'Q', 0x00};
    EXPECT_EQ(scan(bytes), (Packages{{entry(2600, 0, 0, 0, 0, 0)}}));
}

TEST(PssPackageReader, APackageThatRunsPastTheTableIsDropped) {
    Bytes first = sim::amlPssObject({test::pss(2600, 95000, 100, 10, 0, 0)}, sim::AmlIntegerEncoding::Compiler);
    first.push_back(0xA3);  // NoopOp: the scan goes on one byte past a decoded package
    const Bytes second =
        sim::amlPssObject({test::pss(1900, 60000, 100, 10, 1, 1), test::pss(1000, 32000, 100, 10, 2, 2)},
                          sim::AmlIntegerEncoding::DWord);
    for (std::size_t cut = 1; cut < second.size(); ++cut) {
        Bytes table = first;
        table.insert(table.end(), second.begin(), second.begin() + static_cast<std::ptrdiff_t>(cut));
        const Packages found = scan(table);
        ASSERT_EQ(found.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(found[0][0].frequency, 2600u);
    }
    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_EQ(scan(whole).size(), 2u);
}

TEST(PssPackageReader, NothingFoundMeansEveryIndexFails) {
    sim::AcpiDescription d;
    d.processors = {processor("CPU0", kDsdt, {})};
    d.processors[0].hasPss = false;
    auto memory = test::memoryWith(sim::buildAcpiImage(d));
    const AcpiTableDirectory dir(*memory);
    PssPackageReader reader(dir);
    std::vector<PssEntry> out;
    EXPECT_EQ(reader.package(0u, out), -1);
}

#ifdef KESTRUNE_AML_DIR
Bytes aml(const char* name) {
    std::ifstream file(std::string(KESTRUNE_AML_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What a real ASL compiler writes: ZeroOp, OneOp and the narrowest prefix by value.
TEST(PssPackageReader, ReadsCompiledAml) {
    const Bytes dsdt = aml("pss_two_processors.aml");
    const Bytes ssdt = aml("pss_ssdt.aml");
    ASSERT_GT(dsdt.size(), 36u);
    ASSERT_GT(ssdt.size(), 36u);

    sim::AcpiDescription d;
    d.rawTables.push_back({"", dsdt, std::nullopt, std::nullopt});
    d.rawTables.push_back({"", ssdt, std::nullopt, std::nullopt});
    const Packages found = readerPackages(d);
    EXPECT_EQ(found, (Packages{
                         {entry(2600, 95000, 100, 10, 0, 0), entry(1900, 60000, 100, 10, 1, 1),
                          entry(1000, 32000, 100, 10, 2, 2)},
                         {},
                         {entry(2604, 95000, 100, 10, 0x10000, 0xFFFFFFFF), entry(800, 20000, 0, 1, 3, 3)},
                         {entry(2200, 65000, 100, 10, 0, 0), entry(1100, 30000, 100, 10, 1, 1)},
                     }));
}
#else
TEST(PssPackageReader, ReadsCompiledAml) {
    GTEST_SKIP() << "no ASL compiler (iasl) was found when the tests were configured";
}
#endif

} // namespace
} // namespace kestrune
