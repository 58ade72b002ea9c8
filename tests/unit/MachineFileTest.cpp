#include "sim/machine/BuiltinMachines.h"
#include "sim/machine/MachineFile.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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

TEST(MachineFile, MoreThan32ProcessorsIsRefused) {
    std::string json = R"({"nodes": [{"cores": 33}], "processors": [)";
    for (int i = 0; i < 33; ++i) {
        json += (i ? "," : "") + std::string(R"({"os": )") + std::to_string(i) + R"(, "apic": )" + std::to_string(i) +
                R"(, "node": 0})";
    }
    json += "]}";
    try {
        sim::parseMachine(json, "big.json");
        FAIL() << "accepted";
    } catch (const sim::MachineError& e) {
        EXPECT_EQ(e.field(), "processors");
        EXPECT_NE(e.problem().find("at most 32"), std::string::npos) << e.what();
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

} // namespace
} // namespace kestrune
