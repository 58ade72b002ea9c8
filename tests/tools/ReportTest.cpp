#include "sim/machine/BuiltinMachines.h"
#include "tools/Report.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using nlohmann::json;

// Every built-in machine through the report, as a script would read it: the
// JSON is complete and tells one consistent story about the machine.
TEST(Report, EveryBuiltinMachineTellsAConsistentStory) {
    for (const std::string& name : sim::builtinMachineNames()) {
        SCOPED_TRACE(name);
        auto sim = test::simBuiltin(name);
        const report::Outcome outcome = report::startAndCollect(*sim, name, std::chrono::milliseconds(0));
        if (name == "orv-f0f-desktop" || name == "tenebris-f06") {
            EXPECT_EQ(outcome.exitCode, report::kExitStartupFailed);
            ASSERT_FALSE(outcome.errorLines.empty());
            // A message of several lines is as many lines, never one line with line feeds in it.
            std::vector<std::string> cpuLines;
            for (const std::string& line : outcome.errorLines) {
                EXPECT_EQ(line.find('\n'), std::string::npos) << line;
                if (line.starts_with("ERROR: CPU")) cpuLines.push_back(line);
            }
            if (name == "orv-f0f-desktop") {
                ASSERT_GE(cpuLines.size(), 2u);
                EXPECT_EQ(cpuLines[0], "ERROR: CPU0 is a desktop part and does not support P-state transitioning.");
            } else {
                ASSERT_EQ(outcome.errorLines.size(), 2u);
                EXPECT_TRUE(outcome.errorLines[0].starts_with("Your system does not have")) << outcome.errorLines[0];
            }
            continue;
        }
        ASSERT_EQ(outcome.exitCode, report::kExitOk);
        const json j = report::toJson(outcome.report);
        const auto& machine = sim->machine();

        EXPECT_EQ(j["machine"], name);
        EXPECT_EQ(j["cores"].size(), machine.processors.size());
        // The program's node is what CPUID counts as one: a package of one node or of several.
        std::set<int> packages;
        for (const auto& node : machine.nodes) packages.insert(node.package);
        EXPECT_EQ(j["nodes"].size(), packages.size());
        const int family = j["processorFamily"];
        EXPECT_EQ(family, machine.processors[0].cpu.family);

        std::set<int> osIndices;
        int previousApic = -1;
        for (const json& core : j["cores"]) {
            osIndices.insert(core["osIndex"].get<int>());
            EXPECT_GT(core["apicId"].get<int>(), previousApic) << "cores are listed in APIC order";
            previousApic = core["apicId"];
            EXPECT_EQ(core["family"], family);
            EXPECT_FALSE(core["brand"].get<std::string>().empty());
            EXPECT_GE(core["utilization"].get<int>(), 0);
            EXPECT_LE(core["utilization"].get<int>(), 100);

            // The core runs at one of the frequencies of its list, with a voltage the list allows.
            ASSERT_FALSE(core["pstates"].empty()) << "core " << core["osIndex"];
            std::vector<int> listed;
            double lowest = 9.9;
            double highest = 0.0;
            for (const json& p : core["pstates"]) {
                EXPECT_GT(p["frequencyMhz"].get<int>(), 0);
                listed.push_back(p["frequencyMhz"]);
                lowest = std::min(lowest, p["voltage"].get<double>());
                highest = std::max(highest, p["voltage"].get<double>());
            }
            EXPECT_TRUE(std::is_sorted(listed.rbegin(), listed.rend())) << "fastest first";
            const json& now = core["current"];
            EXPECT_NE(std::find(listed.begin(), listed.end(), now["frequencyMhz"].get<int>()), listed.end())
                << "core " << core["osIndex"] << " runs at " << now["frequencyMhz"];
            if (family >= 0x10) {
                // A synthesized family 0Fh list gives every entry one voltage of its own making, so only
                // lists read from the P-state registers bound the voltage.
                EXPECT_GE(now["voltage"].get<double>(), lowest - 0.0001);
                EXPECT_LE(now["voltage"].get<double>(), highest + 0.0001);
            }
        }
        EXPECT_EQ(osIndices.size(), machine.processors.size()) << "every OS processor once";

        for (const json& node : j["nodes"]) {
            const json& nb = node["northBridge"];
            if (family >= 0x10) {
                EXPECT_GT(nb["frequencyMhz"].get<int>(), 0);
                EXPECT_GT(nb["voltage"].get<double>(), 0.0);
            } else {
                EXPECT_EQ(nb["frequencyMhz"], 0) << "family 0Fh has no north-bridge panel";
            }
        }

        const json& schemes = j["powerSchemes"];
        if (!schemes["schemes"].empty()) {
            const auto& list = schemes["schemes"];
            EXPECT_NE(std::find(list.begin(), list.end(), schemes["active"]), list.end()) << "the active scheme is listed";
        }
        for (const json& line : j["diagnostics"]) {
            const std::string text = line;
            EXPECT_TRUE(text == "Failed opening PSS class object." ||
                        text == "PSS package refrences disabled P-state register." ||
                        text == "PSS package frequency does not match P-state register." ||
                        text.find("invalid checksum") != std::string::npos)
                << "unexpected start-up line: " << text;
        }
    }
}

// A processor with a boost state whose list comes from the definition registers
// (there is no _PSS) and which starts in the boost state.
TEST(Report, BoostStatesAreCountedAndMarked) {
    auto sim = test::simFromJson(R"({
      "cpu": {"family": "0x10", "model": "0x0A", "stepping": 0, "brand": "Boost"},
      "nodes": [{"cores": 1}],
      "pstates": {"boostStates": 1, "start": 0,
                  "definitions": [{"fid": "0x14", "vid": "0x0E"}, {"fid": "0x10", "vid": "0x12"},
                                  {"fid": "0x00", "did": 1, "vid": "0x2C"}]},
      "processors": [{"os": 0, "apic": 0, "node": 0}]})");
    const report::Outcome outcome = report::startAndCollect(*sim, "boost.json", std::chrono::milliseconds(0));
    ASSERT_EQ(outcome.exitCode, report::kExitOk);
    const json j = report::toJson(outcome.report);
    EXPECT_EQ(j["nodes"][0]["boostStates"], 1);
    const json& core = j["cores"][0];
    ASSERT_EQ(core["pstates"].size(), 3u);
    EXPECT_EQ(core["pstates"][0]["frequencyMhz"], 3600);
    EXPECT_EQ(core["pstates"][0]["boost"], true);
    EXPECT_FALSE(core["pstates"][1].contains("boost")) << "software P0 is no boost state";
    EXPECT_EQ(core["current"]["pstate"], 0);
    EXPECT_EQ(core["current"]["boost"], true);

    const std::string text = report::toText(outcome.report);
    EXPECT_NE(text.find("Node 0 (1 core, 1 boost state before software P0)"), std::string::npos) << text;
    EXPECT_NE(text.find("3600 MHz, 1.3750 V (P-state 0, boost, FID 14h"), std::string::npos) << text;
    // Only the boost state's line in the list is marked.
    std::vector<std::string> marked;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with("  boost")) marked.push_back(line.substr(0, 22));
    }
    EXPECT_EQ(marked, std::vector<std::string>{"               0  14h "}) << text;

    // Without boost states neither the node nor any P-state says anything about boost.
    auto plain = test::simBuiltin("orv-f10-quad");
    const json q = report::toJson(report::startAndCollect(*plain, "orv-f10-quad", std::chrono::milliseconds(0)).report);
    EXPECT_FALSE(q["nodes"][0].contains("boostStates"));
    for (const json& p : q["cores"][0]["pstates"]) EXPECT_FALSE(p.contains("boost"));
    EXPECT_FALSE(q["cores"][0]["current"].contains("boost"));
}

TEST(Report, TextShowsWhatTheJsonHolds) {
    auto sim = test::simBuiltin("orv-f10-a0bit8");
    const report::Outcome outcome = report::startAndCollect(*sim, "orv-f10-a0bit8", std::chrono::milliseconds(0));
    ASSERT_EQ(outcome.exitCode, report::kExitOk);
    const std::string text = report::toText(outcome.report);
    EXPECT_NE(text.find("Machine: orv-f10-a0bit8"), std::string::npos);
    EXPECT_NE(text.find("Failed opening PSS class object."), std::string::npos) << "start-up lines are kept";
    // With F3xA0 bit 8 set the north bridge has no voltage of its own to show.
    const auto nb = text.find("North bridge:");
    ASSERT_NE(nb, std::string::npos);
    const std::string line = text.substr(nb, text.find('\n', nb) - nb);
    EXPECT_EQ(line.find(" V"), std::string::npos) << line;
}

} // namespace
} // namespace kestrune
