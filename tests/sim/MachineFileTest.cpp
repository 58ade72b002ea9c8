#include "sim/machine/BuiltinMachines.h"
#include "sim/machine/MachineFile.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

constexpr const char* kGood = R"({
  "cpu": {"family": "0x10", "brand": "Test"},
  "nodes": [{"cores": 2}],
  "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0}]
})";

struct ErrorCase {
    const char* what;
    std::string json;
    const char* field;
    const char* problemPart;
};

TEST(MachineFile, EveryErrorNamesItsField) {
    const ErrorCase cases[] = {
        {"syntax", R"({"nodes": [)", "", "is not valid JSON"},
        {"not an object", "[]", "", "must be an object"},
        {"unknown top-level field", R"({"nodez": []})", "nodez", "unknown field"},
        {"no nodes", R"({"processors": []})", "nodes", "is missing"},
        {"no processors", R"({"nodes": [{"cores": 1}]})", "processors", "is missing"},
        {"empty processors", R"({"nodes": [{"cores": 1}], "processors": []})", "processors", "at least one"},
        {"duplicate APIC id",
         R"({"nodes": [{"cores": 2}], "processors": [{"os": 0, "apic": 3, "node": 0}, {"os": 1, "apic": 3, "node": 0}]})",
         "processors[1].apic", "duplicate APIC id 3"},
        {"duplicate OS index",
         R"({"nodes": [{"cores": 2}], "processors": [{"os": 1, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0}]})",
         "processors[1].os", "duplicate OS index 1"},
        {"OS index past the count", R"({"nodes": [{"cores": 2}], "processors": [{"os": 1, "apic": 0, "node": 0}]})",
         "processors[0].os", "outside 0..0"},
        {"core in no node", R"({"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 1}]})",
         "processors[0].node", "names node 1, but the machine has 1 node"},
        {"node without processors",
         R"({"nodes": [{"cores": 1}, {"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})", "nodes[1]",
         "has no processor"},
        {"more processors than cores",
         R"({"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0}]})",
         "nodes[0].cores", "2 processors name this node"},
        {"bad number text", R"({"cpu": {"family": "sixteen"}, "nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})",
         "cpu.family", "must be a number"},
        {"vendor length", R"({"cpu": {"vendor": "ORV"}, "nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})",
         "cpu.vendor", "exactly 12 characters"},
        {"unknown load kind",
         R"({"load": {"kind": "spiky"}, "nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})",
         "load.kind", "must be \"constant\""},
        {"bad CPUID leaf",
         R"({"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0, "cpuid": {"leafy": {}}}]})",
         "processors[0].cpuid.leafy", "not a CPUID leaf"},
    };
    for (const auto& c : cases) {
        try {
            sim::parseMachine(c.json, "m.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_EQ(e.source(), "m.json") << c.what;
            EXPECT_EQ(e.field(), c.field) << c.what;
            EXPECT_NE(e.problem().find(c.problemPart), std::string::npos) << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.what << ": one line";
        }
    }
}

// `processors` cores, `perNode` to a node and `perPackage` to a package (0: no packages named).
std::string manyProcessors(int processors, int perNode, int perPackage = 0) {
    std::string json = R"({"cpu": {"family": "0x10", "brand": "Many"}, "nodes": [)";
    for (int n = 0; n * perNode < processors; ++n) {
        json += (n ? "," : "") + std::string(R"({"cores": )") + std::to_string(perNode);
        if (perPackage > 0) json += R"(, "package": )" + std::to_string(n * perNode / perPackage);
        json += "}";
    }
    json += R"(], "processors": [)";
    for (int i = 0; i < processors; ++i) {
        json += (i ? "," : "") + std::string(R"({"os": )") + std::to_string(i) + R"(, "apic": )" + std::to_string(i) +
                R"(, "node": )" + std::to_string(i / perNode) + "}";
    }
    return json + "]}";
}

TEST(MachineFile, SixtyFourProcessorsAreTheMost) {
    EXPECT_EQ(sim::parseMachine(manyProcessors(64, 8), "64.json").processors.size(), 64u);
    try {
        sim::parseMachine(manyProcessors(65, 13), "65.json");
        FAIL() << "accepted";
    } catch (const sim::MachineError& e) {
        EXPECT_EQ(e.field(), "processors");
        EXPECT_NE(e.problem().find("has 65 elements, at most 64"), std::string::npos) << e.what();
    }
}

TEST(MachineFile, NodesOfOnePackageReportItsCores) {
    // Two nodes of six cores to a package: CPUID counts the package's twelve.
    const auto m = sim::parseMachine(manyProcessors(24, 6, 12), "packages.json");
    ASSERT_EQ(m.nodes.size(), 4u);
    EXPECT_EQ(m.nodes[1].package, 0);
    EXPECT_EQ(m.nodes[2].package, 1);
    for (const auto& p : m.processors) {
        EXPECT_EQ(p.cpuid.at(0x80000008u).ecx & 0xFF, 11u) << "processor " << p.osIndex;
        EXPECT_EQ(p.cpuid.at(1).ebx >> 16 & 0xFF, 12u) << "processor " << p.osIndex;
    }
    // Without packages each node is one.
    const auto single = sim::parseMachine(manyProcessors(12, 6), "nodes.json");
    EXPECT_EQ(single.nodes[1].package, 1);
    EXPECT_EQ(single.processors[7].cpuid.at(0x80000008u).ecx & 0xFF, 5u);

    const ErrorCase cases[] = {
        {"one node names its package, another not",
         R"({"nodes": [{"cores": 1, "package": 0}, {"cores": 1}],
             "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 1}]})",
         "nodes[1]", "must name its package"},
        {"the first node names none",
         R"({"nodes": [{"cores": 1}, {"cores": 1, "package": 0}],
             "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 1}]})",
         "nodes[1]", "names a package, but nodes[0] does not"},
        {"more cores than CPUID can count",
         R"({"nodes": [{"cores": 200, "package": 0}, {"cores": 100, "package": 0}],
             "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 1}]})",
         "nodes[1].package", "more than 256 cores in package 0"},
    };
    for (const auto& c : cases) {
        try {
            sim::parseMachine(c.json, "m.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_EQ(e.field(), c.field) << c.what;
            EXPECT_NE(e.problem().find(c.problemPart), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(MachineFile, GeneratesTheCpuidLeaves) {
    const auto m = sim::parseMachine(kGood, "good.json");
    ASSERT_EQ(m.processors.size(), 2u);
    const auto& leaves = m.processors[1].cpuid;
    EXPECT_EQ(leaves.at(1).eax, 0x00100F23u);
    EXPECT_EQ(leaves.at(1).ebx >> 24, 1u);
    EXPECT_EQ(leaves.at(0x80000008u).ecx & 0xFF, 1u) << "cores per node - 1";
    EXPECT_EQ(leaves.at(0x80000007u).edx & 0x80, 0x80u) << "P-state capable by default";
    EXPECT_EQ(leaves.at(0x80000002u).eax, 0x74736554u) << "'Test'";
}

TEST(MachineFile, RawOverridesWinPerProcessor) {
    const auto m = sim::parseMachine(R"({
      "nodes": [{"cores": 2}],
      "processors": [{"os": 0, "apic": 0, "node": 0},
                     {"os": 1, "apic": 1, "node": 0, "cpu": {"pstateTransitions": false},
                      "cpuid": {"0x8000_0008": {"ecx": "0x3"}}}]})",
                                     "o.json");
    EXPECT_EQ(m.processors[0].cpuid.at(0x80000007u).edx & 0x80, 0x80u);
    EXPECT_EQ(m.processors[1].cpuid.at(0x80000007u).edx & 0x80, 0u);
    EXPECT_EQ(m.processors[1].cpuid.at(0x80000008u).ecx, 3u);
    EXPECT_EQ(m.processors[1].cpuid.at(0x80000008u).eax, 0x3030u) << "registers not named keep their value";
}

TEST(MachineFile, ProcessorsAreKeptInOsOrder) {
    const auto m = sim::parseMachine(R"({"nodes": [{"cores": 2}],
      "processors": [{"os": 1, "apic": 0, "node": 0}, {"os": 0, "apic": 1, "node": 0}]})",
                                     "order.json");
    EXPECT_EQ(m.processors[0].apicId, 1);
    EXPECT_EQ(m.processors[1].apicId, 0);
}

TEST(MachineFile, EveryBuiltinMachineLoads) {
    const auto names = sim::builtinMachineNames();
    EXPECT_GE(names.size(), 7u);
    for (const auto& name : names) {
        EXPECT_NO_THROW(sim::loadBuiltinMachine(name)) << name;
    }
    EXPECT_TRUE(sim::builtinMachineText(sim::kDemoMachine).has_value());
}

TEST(SimPlatform, LoadModelsGiveProcessorTimes) {
    auto clock = std::make_shared<sim::ManualClock>();
    auto sim = test::simFromJson(R"({"nodes": [{"cores": 2}], "processors": [
        {"os": 0, "apic": 0, "node": 0, "load": {"kind": "constant", "percent": 75}},
        {"os": 1, "apic": 1, "node": 0, "load": {"kind": "varying", "min": 20, "max": 60, "periodSeconds": 1}}]})",
                                 clock);
    clock->advance(20'000'000);  // two seconds: two whole periods of the varying load
    std::vector<platform::ProcessorTimes> t;
    ASSERT_TRUE(sim->processorTimes(t));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].kernel + t[0].user, 20'000'000);
    EXPECT_EQ(t[0].idle, 5'000'000);
    EXPECT_LE(t[0].idle, t[0].kernel);
    EXPECT_NEAR(static_cast<double>(t[1].idle), 20'000'000 * 0.6, 2.0) << "a whole period averages (min + max) / 2";
}

} // namespace
} // namespace kestrune

namespace kestrune {
namespace {

// The example in the machine file documentation must stay a valid machine.
TEST(MachineFile, DocumentedExampleParses) {
    std::ifstream doc(std::string(KESTRUNE_SOURCE_DIR) + "/docs/machines.md");
    ASSERT_TRUE(doc) << "docs/machines.md";
    std::string line, json;
    bool inside = false;
    while (std::getline(doc, line)) {
        if (line == "```json") {
            inside = true;
            continue;
        }
        if (inside && line == "```") break;
        if (inside) json += line + "\n";
    }
    ASSERT_FALSE(json.empty());
    const auto m = sim::parseMachine(json, "docs/machines.md");
    EXPECT_EQ(m.processors.size(), 3u);
    EXPECT_EQ(m.processors[1].load.kind, sim::LoadModel::Kind::Host);
}

} // namespace
} // namespace kestrune

namespace kestrune {
namespace {

TEST(MachineFile, ANumberTooLargeForAnyTypeIsAnErrorNotACrash) {
    try {
        sim::parseMachine(R"({"description": 1e999999, "nodes": []})", "huge.json");
        FAIL() << "accepted";
    } catch (const sim::MachineError& e) {
        EXPECT_NE(e.problem().find("is not valid JSON"), std::string::npos) << e.what();
    }
}

TEST(MachineFile, AComplaintIsOneLineWhateverTheFileHolds) {
    try {
        sim::parseMachine("{\"cpu\": {\"v\\ndor\": 1}, \"nodes\": []}", "odd.json");
        FAIL() << "accepted";
    } catch (const sim::MachineError& e) {
        EXPECT_EQ(std::string(e.what()), "machine \"odd.json\", field cpu.v\\ndor: unknown field");
        EXPECT_EQ(e.field(), "cpu.v\ndor") << "the field itself as the file spells it";
    }
}

// Keys are unique in each object, and in objects keyed by numbers two spellings of
// one number are one key: the JSON library would keep the last of them silently.
TEST(MachineFile, AKeyGivenTwiceIsAnError) {
    const std::string processor = R"("processors": [{"os": 0, "apic": 0, "node": 0}])";
    const ErrorCase cases[] = {
        {"top level", R"({"nodes": [{"cores": 1}], "nodes": [{"cores": 2}], )" + processor + "}", "nodes",
         "is given twice"},
        {"inside an object", R"({"cpu": {"family": 16, "model": 2, "family": 15}, "nodes": [{"cores": 1}], )" +
                                 processor + "}",
         "cpu.family", "is given twice"},
        {"inside an array's object",
         R"({"nodes": [{"cores": 2}], "processors": [{"os": 0, "apic": 0, "node": 0},
                                                     {"os": 1, "apic": 1, "node": 0, "apic": 2}]})",
         "processors[1].apic", "is given twice"},
        {"deep", R"({"nodes": [{"cores": 1, "northBridge": {"registers": {"F3xD4": 1, "F3xD4": 2}}}], )" + processor +
                     "}",
         "nodes[0].northBridge.registers.F3xD4", "is given twice"},
        {"port spelt twice", R"({"ports": {"0x80": 1, "128": 2}, "nodes": [{"cores": 1}], )" + processor + "}",
         "ports.128", "is given twice (also as \"0x80\")"},
        {"MSR spelt twice", R"({"msrs": {"0xC0010064": 1, "0xc001_0064": 2}, "nodes": [{"cores": 1}], )" + processor +
                                "}",
         "msrs.0xc001_0064", "is given twice (also as \"0xC0010064\")"},
        {"register spelt twice",
         R"({"nodes": [{"cores": 1, "northBridge": {"registers": {"F3xD4": 1, "f3xd4": 2}}}], )" + processor + "}",
         "nodes[0].northBridge.registers.f3xd4", "is given twice (also as \"F3xD4\")"},
        {"PCI register spelt twice",
         R"({"pci": [{"bus": 1, "device": 0, "function": 0, "config": {"0x10": 1, "16": 2}}],
             "nodes": [{"cores": 1}], )" + processor + "}",
         "pci[0].config.16", "is given twice (also as \"0x10\")"},
        {"CPUID leaf spelt twice",
         R"({"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0,
             "cpuid": {"0x80000007": {"edx": 0}, "0x8000_0007": {"edx": 1}}}]})",
         "processors[0].cpuid.0x8000_0007", "is given twice (also as \"0x80000007\")"},
    };
    for (const auto& c : cases) {
        try {
            sim::parseMachine(c.json, "m.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_EQ(e.field(), c.field) << c.what << ": " << e.what();
            EXPECT_EQ(e.problem(), c.problemPart) << c.what;
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.what;
        }
    }
}

// A folder of its own for files a machine names; removed at the end.
class MachineFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kestrune-machine-files-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
    // A machine that names `extra` files in the sections given.
    static std::string machine(const std::string& sections) {
        return R"({"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}])" +
               (sections.empty() ? "" : ", " + sections) + "}";
    }

    std::filesystem::path dir_;
};

// A FIFO, a folder or a device where a file is expected is refused at once: reading
// one would wait for a writer that never comes, or never end.
TEST_F(MachineFiles, OnlyRegularFilesAreRead) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(path("folder"));
    struct Case {
        const char* what;
        std::string machineFile;
        std::string field;
        std::string problem;
    };
    const Case cases[] = {
        {"machine file is a FIFO", path("fifo"), "", "is not a regular file (a FIFO)"},
        {"machine file is a folder", path("folder"), "", "is not a regular file (a folder)"},
        {"region file is a FIFO", write("region.json", machine(R"("memory": [{"address": 0, "file": "fifo"}])")),
         "memory[0].file", "\"" + path("fifo") + "\" is not a regular file (a FIFO)"},
        {"region file is a device",
         write("device.json", machine(R"("memory": [{"address": 0, "file": "/dev/zero"}])")), "memory[0].file",
         "\"/dev/zero\" is not a regular file (a device)"},
        {"raw table is a FIFO", write("table.json", machine(R"("acpi": {"rawTables": [{"path": "fifo"}]})")),
         "acpi.rawTables[0].path", "\"" + path("fifo") + "\" is not a regular file (a FIFO)"},
        {"raw table is missing", write("missing.json", machine(R"("acpi": {"rawTables": [{"path": "none.dat"}]})")),
         "acpi.rawTables[0].path", "\"" + path("none.dat") + "\" cannot be read: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto load = std::async(std::launch::async, [&] { return sim::loadMachineFile(c.machineFile); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "still reading after 10 s";
            // Lets the reader go: a writer that comes and goes ends its wait with an empty read.
            while (load.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                const int writer = ::open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
        }
        try {
            load.get();
            ADD_FAILURE() << "accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_EQ(e.source(), c.machineFile);
            EXPECT_EQ(e.field(), c.field);
            EXPECT_EQ(e.problem(), c.problem);
        }
    }
}

// 64 raw tables of 16 MiB each would be a gigabyte: the tables together are bounded
// as the program's table directory bounds what it reads, and the table that passes
// the bound is refused before it is read.
TEST_F(MachineFiles, RawTablesTogetherAreBounded) {
    constexpr std::uint32_t kSixteenMiB = 16u << 20;
    {
        std::ofstream table(path("big.dat"), std::ios::binary);
        const std::uint8_t header[8] = {'O', 'E', 'M', 'X', 0, 0, 0, 1};  // length 16 MiB, little-endian
        table.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    std::filesystem::resize_file(path("big.dat"), kSixteenMiB);
    std::string tables;
    for (int i = 0; i < 5; ++i) tables += std::string(i ? ", " : "") + R"({"path": "big.dat"})";
    const std::string file = write("big.json", machine(R"("acpi": {"rawTables": [)" + tables + "]}"));
    try {
        sim::loadMachineFile(file);
        FAIL() << "accepted";
    } catch (const sim::MachineError& e) {
        EXPECT_EQ(e.field(), "acpi.rawTables[4].path");
        EXPECT_EQ(e.problem(), "\"" + path("big.dat") + "\" brings the raw tables above 64 MiB");
    }
}

} // namespace
} // namespace kestrune
