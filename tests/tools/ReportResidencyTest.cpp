#include "tools/Report.h"
#include "tools/ReportResidency.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestrune {
namespace {

using nlohmann::json;

// Cores that hold still: core 0 in P0 (2200 MHz), core 1 in P2 (800 MHz).
constexpr const char* kStill = R"({
  "cpu": {"family": "0x10", "model": 2, "stepping": 3, "brand": "Test"},
  "pstates": {"governor": false,
              "definitions": [{"fid": "0x06", "vid": "0x10", "nbVid": "0x20"},
                              {"fid": "0x02", "vid": "0x14", "nbVid": "0x20"},
                              {"fid": "0x00", "did": 1, "vid": "0x18", "nbDid": 1, "nbVid": "0x24"}]},
  "nodes": [{"cores": 2}],
  "processors": [
    {"os": 0, "apic": 0, "node": 0, "pstates": {"start": 0}},
    {"os": 1, "apic": 1, "node": 0, "pstates": {"start": 2}}
  ]})";

// Runs the residency sampling on a simulated machine whose clock moves a sample at a time.
report::ResidencyReport residencyOf(sim::SimPlatform& os, sim::ManualClock& clock, int seconds) {
    report::ResidencyReport residency;
    const report::Outcome outcome = report::startAndRun(os, "test", [&](PlatformObjects& objects, report::Outcome&) {
        std::chrono::nanoseconds now{0};
        residency = report::sampleResidency(objects, &os, std::chrono::seconds(seconds), [&] {
            clock.advance(std::chrono::nanoseconds(report::kResidencyInterval).count() / 100);  // 100 ns units
            return now += report::kResidencyInterval;
        });
    });
    EXPECT_EQ(outcome.exitCode, report::kExitOk);
    return residency;
}

TEST(ReportResidency, CoresThatHoldStillSpendTheWholeRunInTheirPstate) {
    auto clock = std::make_shared<sim::ManualClock>();
    auto os = test::simFromJson(kStill, clock);
    const report::ResidencyReport residency = residencyOf(*os, *clock, 3);
    EXPECT_DOUBLE_EQ(residency.seconds, 3.0);
    EXPECT_EQ(residency.samples, 16);
    ASSERT_EQ(residency.cores.size(), 2u);
    struct Row {
        int core;
        int pstate;
    };
    for (const Row row : {Row{0, 0}, Row{1, 2}}) {
        SCOPED_TRACE(row.core);
        const report::CoreResidency& core = residency.cores[static_cast<std::size_t>(row.core)];
        ASSERT_EQ(core.pstates.size(), 3u);
        for (const report::PstateResidency& p : core.pstates) {
            EXPECT_DOUBLE_EQ(p.seconds, p.pstate == row.pstate ? 3.0 : 0.0) << "P" << p.pstate;
            EXPECT_DOUBLE_EQ(p.share, p.pstate == row.pstate ? 1.0 : 0.0) << "P" << p.pstate;
        }
    }
    EXPECT_EQ(residency.cores[1].pstates[2].frequencyMhz, 800);

    const json j = report::toJson(residency);
    EXPECT_EQ(j["cores"][1]["pstates"][2],
              (json{{"pstate", 2}, {"frequencyMhz", 800}, {"seconds", 3.0}, {"share", 1.0}}));
    const std::string text = report::toText(residency);
    EXPECT_NE(text.find("over 3.0 s (16 samples, one every 200 ms)"), std::string::npos) << text;
    EXPECT_NE(text.find("  P2          800 MHz      3.00 s  100.0 %\n"), std::string::npos) << text;
}

// Machines whose governors move the cores: every core's shares cover the run, and a boost
// state the core was seen in has the frequency it read there.
TEST(ReportResidency, MovingCoresShareTheRunOutAndBoostStatesGetTheirFrequency) {
    for (const char* name : {"orv-f10-quad", "orv-f10-boost", "orv-f0f-dual"}) {
        SCOPED_TRACE(name);
        auto clock = std::make_shared<sim::ManualClock>();
        auto os = test::simBuiltin(name, clock);
        const report::ResidencyReport residency = residencyOf(*os, *clock, 20);
        ASSERT_FALSE(residency.cores.empty());
        int pstatesVisited = 0;
        for (const report::CoreResidency& core : residency.cores) {
            double seconds = 0;
            double share = 0;
            for (const report::PstateResidency& p : core.pstates) {
                seconds += p.seconds;
                share += p.share;
                if (p.seconds > 0) ++pstatesVisited;
                if (p.boost && p.seconds > 0) {
                    EXPECT_GT(p.frequencyMhz, core.pstates.back().frequencyMhz);
                }
            }
            EXPECT_NEAR(seconds, 20.0, 1e-9);
            EXPECT_NEAR(share, 1.0, 1e-9);
        }
        // The loads rise and fall: the cores are not all in one P-state the whole time.
        EXPECT_GT(pstatesVisited, static_cast<int>(residency.cores.size()));
    }
}

} // namespace
} // namespace kestrune
