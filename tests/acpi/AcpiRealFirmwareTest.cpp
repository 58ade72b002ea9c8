// The ACPI tables of the machine the tests run on, as its firmware wrote them,
// placed into a fake physical memory behind a generated root pointer and XSDT.

#include "PciTestRig.h"
#include "acpi/AcpiTableDirectory.h"
#include "hw/HardwareAccessError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::Rig;
using test::RigOptions;

constexpr const char* kTables = "/sys/firmware/acpi/tables";

struct FirmwareTable {
    std::string file;
    Bytes bytes;
    std::string signature() const { return std::string(bytes.begin(), bytes.begin() + 4); }
    int byteSum() const {
        unsigned sum = 0;
        for (auto b : bytes) sum += b;
        return static_cast<int>(sum & 0xFF);
    }
};

std::uint64_t field(const Bytes& b, std::size_t offset, int width) {
    if (offset + static_cast<std::size_t>(width) > b.size()) return 0;
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b[offset + static_cast<std::size_t>(i)];
    return v;
}

// Every readable table file; the reason in `skip` when there is none.
std::vector<FirmwareTable> readFirmwareTables(std::string& skip) {
    std::vector<FirmwareTable> tables;
    std::error_code ec;
    if (!fs::is_directory(kTables, ec)) {
        skip = std::string(kTables) + " does not exist on this machine";
        return tables;
    }
    for (const auto& entry : fs::directory_iterator(kTables, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!file.good() && !file.eof()) continue;
        if (bytes.size() < 36 || field(bytes, 4, 4) != bytes.size()) continue;
        tables.push_back({entry.path().filename().string(), std::move(bytes)});
    }
    if (tables.empty()) skip = std::string("no table under ") + kTables + " is readable (the tables need root)";
    return tables;
}

TEST(AcpiRealFirmware, DirectoryFindsEveryTableAndTheMcfgBase) {
    std::string skip;
    const std::vector<FirmwareTable> firmware = readFirmwareTables(skip);
    if (firmware.empty()) GTEST_SKIP() << skip;

    // The FACP names its DSDT and FACS: they go where it says.
    std::map<std::string, std::uint64_t> namedByFacp;
    for (const auto& t : firmware) {
        if (t.signature() != "FACP") continue;
        for (const auto& [name, narrow, wide] : {std::tuple{"DSDT", 40, 140}, std::tuple{"FACS", 36, 132}}) {
            std::uint64_t at = field(t.bytes, static_cast<std::size_t>(narrow), 4);
            if (at == 0) at = field(t.bytes, static_cast<std::size_t>(wide), 8);
            if (at != 0) namedByFacp[name] = at;
        }
    }
    sim::AcpiDescription d;
    std::uint64_t highest = 0;
    for (const auto& t : firmware) {
        sim::AcpiRawTable raw;
        raw.bytes = t.bytes;
        const auto it = namedByFacp.find(t.signature());
        if (it != namedByFacp.end() && (t.file == "DSDT" || t.file == "FACS")) {
            raw.address = it->second;
            highest = std::max<std::uint64_t>(highest, it->second + t.bytes.size());
        }
        d.rawTables.push_back(std::move(raw));
    }
    // The generated tables go above whatever the firmware's own addresses occupy.
    d.tablesAddress = std::max<std::uint64_t>(0x1000000, (highest + 0xFFFFF) & ~0xFFFFFull);

    RigOptions o;
    o.vendor = "GenuineIntel";
    o.acpi = d;
    Rig rig(o);
    auto& memory = *rig.hardware->memoryOf(rig.hardware->firstCore());

    testing::internal::CaptureStdout();
    std::unique_ptr<AcpiTableDirectory> dir;
    try {
        dir = std::make_unique<AcpiTableDirectory>(memory);
    } catch (const AcpiTableError& e) {
        testing::internal::GetCapturedStdout();
        FAIL() << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();

    for (const auto& t : firmware) {
        const auto found = dir->findAll(t.signature());
        const auto same = std::find_if(found.begin(), found.end(), [&](const AcpiTableRecord* r) {
            return r->length == t.bytes.size() && r->data == t.bytes;
        });
        EXPECT_NE(same, found.end()) << t.file << " not in the directory";
        if (same == found.end()) continue;
        char line[128];
        std::snprintf(line, sizeof line, "%s @ %lx has invalid checksum %d\n", t.signature().c_str(),
                      static_cast<unsigned long>((*same)->address & 0xFFFFFFFF), t.byteSum());
        const bool reported = out.find(line) != std::string::npos;
        EXPECT_EQ(reported, t.byteSum() != 0 && t.signature() != "FACS") << t.file << ": " << out;
    }

    const auto mcfg = std::find_if(firmware.begin(), firmware.end(),
                                   [](const FirmwareTable& t) { return t.signature() == "MCFG"; });
    if (mcfg == firmware.end()) return;
    // The PCI helper's ECAM base is the MCFG's own first allocation base (offset 44). On a
    // processor of another maker than ORV there is no port path to fall back to.
    const std::uint64_t base = field(mcfg->bytes, 44, 8);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (base == 0 || base > 0x3FFF000000ull) {
        EXPECT_THROW(PCIExtHelper(*rig.hardware, PciAccessType::Automatic), HardwareAccessError);
    } else {
        PCIExtHelper helper(*rig.hardware, PciAccessType::Automatic);
        EXPECT_EQ(helper.accessType(), PciAccessType::Ecam);
        EXPECT_EQ(helper.ecamBase(), base);
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
}

} // namespace
} // namespace kestrune
