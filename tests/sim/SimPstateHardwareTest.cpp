// The simulated P-state hardware as the program's own register classes see it,
// through the tools device, on a clock that moves only when told.
#include "SimTestSupport.h"
#include "cpu/CoreIdentity.h"
#include "cpu/Family0FhPstateRegisters.h"
#include "cpu/Family10hPstateRegisters.h"
#include "hw/CpuidAccess.h"
#include "hw/DriverMsrAccess.h"
#include "sim/hardware/PstateGovernor.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrune {
namespace {

constexpr std::int64_t kMs = 10000;  // clock units
constexpr std::uint32_t kPstateControl = 0xC0010062;
constexpr std::uint32_t kOperatingPointControl = 0xC0010070;

// One core of a simulated machine with the program's access and register objects.
struct Core {
    Core(sim::SimPlatform& platform, int osIndex) : msr(platform, platform, info(osIndex)), cpuid(platform, osIndex) {
        node.cores.push_back(&core);
        identity = std::make_unique<CoreIdentity>(&cpuid, &core, nullptr);
    }
    CoreInfo& info(int osIndex) {
        core.osProcessorIndex = osIndex;
        core.apicId = osIndex;
        core.node = &node;
        return core;
    }
    NodeInfo node;
    CoreInfo core;
    DriverMsrAccess msr;
    NativeCpuidAccess cpuid;
    std::unique_ptr<CoreIdentity> identity;

    std::unique_ptr<Family10hPstateRegisters> registers10h() {
        return std::make_unique<Family10hPstateRegisters>(&msr, nullptr, core, identity.get());
    }
    std::uint64_t read(std::uint32_t number) {
        std::uint32_t high = 0, low = 0;
        msr.read(number, high, low, 0, 0, false);
        return std::uint64_t{high} << 32 | low;
    }
};

// Family 10h, P0 to P4 with P2 disabled; loads 95 %, 50 % and 5 %.
std::string machine10h(const std::string& pstatesExtra = "") {
    return R"({
      "cpu": {"family": "0x10", "model": 4, "stepping": 2},
      "nodes": [{"cores": 3}],
      "pstates": {
        "definitions": [
          {"fid": "0x0A", "vid": "0x16", "nbVid": "0x20"},
          {"fid": "0x05", "vid": "0x1E", "nbVid": "0x20"},
          {"fid": "0x02", "vid": "0x22", "nbVid": "0x20", "enabled": false},
          {"fid": "0x00", "vid": "0x26", "nbVid": "0x20"},
          {"fid": "0x00", "did": 1, "vid": "0x2E", "nbDid": 1, "nbVid": "0x24"}
        ])" + pstatesExtra + R"(
      },
      "processors": [
        {"os": 0, "apic": 0, "node": 0, "load": {"kind": "constant", "percent": 95}},
        {"os": 1, "apic": 1, "node": 0, "load": {"kind": "constant", "percent": 50}},
        {"os": 2, "apic": 2, "node": 0, "load": {"kind": "constant", "percent": 5}}
      ]
    })";
}

struct DelayCase {
    int delay;
    bool pstateMsrs;  // C001_0062h/63h, else C001_0070h/71h
    int readingShowingIt;
};

TEST(SimPstateHardware, StatusFollowsControlWriteAfterTheConfiguredReadings) {
    const DelayCase cases[] = {{0, true, 1}, {1, false, 1}, {2, true, 2}, {2, false, 2}, {7, false, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE("delay " + std::to_string(c.delay) +
                     (c.pstateMsrs ? " through C001_0062h" : " through C001_0070h"));
        auto sim = test::simFromJson(machine10h(", \"transitionDelayReads\": " + std::to_string(c.delay)));
        Core core(*sim, 0);
        auto regs = core.registers10h();
        regs->setUsePstateMsrs(c.pstateMsrs);
        ASSERT_EQ(regs->currentOperatingPoint(false).pstate, 0) << "the machine starts in P0";

        const std::uint32_t p4 = c.pstateMsrs ? 4u : 0x24u << 25 | 1u << 22 | 4u << 16 | 0x2Eu << 9 | 1u << 6;
        core.msr.write(c.pstateMsrs ? kPstateControl : kOperatingPointControl, 0, p4, 0, 0, false);
        for (int reading = 1; reading < c.readingShowingIt; ++reading) {
            EXPECT_EQ(regs->currentOperatingPoint(false).pstate, 0) << "reading " << reading;
        }
        const PstateRecord now = regs->currentOperatingPoint(false);
        EXPECT_EQ(now, (PstateRecord{.fid = 0, .vid = 0x2E, .did = 1, .nbDid = 1, .nbVid = 0x24, .pstate = 4}));
        EXPECT_EQ(regs->frequencyMhz(now), 800);
        EXPECT_EQ(regs->currentOperatingPoint(false).pstate, 4) << "and it stays";
    }
}

TEST(SimPstateHardware, TransitionLongerThanThePollMakesGoToOperatingPointGiveUp) {
    for (const int delay : {1024, 1025}) {
        SCOPED_TRACE(delay);
        auto sim = test::simFromJson(machine10h(", \"transitionDelayReads\": " + std::to_string(delay)));
        Core core(*sim, 0);
        auto regs = core.registers10h();
        regs->setUsePstateMsrs(false);
        const PstateRecord p3{.fid = 0, .vid = 0x26, .nbVid = 0x20, .pstate = 3};
        EXPECT_EQ(regs->goToOperatingPoint(p3, false), delay <= Family10hPstateRegisters::kTransitionPolls);
        EXPECT_EQ(regs->currentOperatingPoint(false), p3) << "the transition completes in the end";
    }
}

TEST(SimPstateHardware, RequestedOperatingPointStandsUntilTheGovernorsNextTick) {
    auto clock = std::make_shared<sim::ManualClock>();
    auto sim = test::simFromJson(machine10h(), clock);
    Core core(*sim, 0);  // 95 % busy: the governor wants P0
    auto regs = core.registers10h();
    regs->setUsePstateMsrs(false);
    // An operating point of the program's own, between the definitions.
    const PstateRecord asked{.fid = 0x03, .vid = 0x20, .nbVid = 0x21, .pstate = 1};
    clock->advance(30 * kMs);
    ASSERT_TRUE(regs->goToOperatingPoint(asked, false));
    clock->advance(69 * kMs);
    EXPECT_EQ(regs->currentOperatingPoint(false), asked) << "99 ms: no tick yet";
    clock->advance(1 * kMs);
    EXPECT_EQ(regs->currentOperatingPoint(false), (PstateRecord{.fid = 0x0A, .vid = 0x16, .nbVid = 0x20}))
        << "the tick at 100 ms puts the busy core back into P0";
}

TEST(SimPstateHardware, GovernorFollowsLoadAndSchemeAndOnlyWhenTheClockMoves) {
    auto clock = std::make_shared<sim::ManualClock>();
    auto sim = test::simFromJson(machine10h(), clock);
    std::vector<std::unique_ptr<Core>> cores;
    std::vector<std::unique_ptr<Family10hPstateRegisters>> regs;
    for (int i = 0; i < 3; ++i) {
        cores.push_back(std::make_unique<Core>(*sim, i));
        regs.push_back(cores.back()->registers10h());
        regs.back()->setUsePstateMsrs(false);
    }
    const auto pstates = [&] {
        std::vector<int> out;
        for (auto& r : regs) out.push_back(r->currentOperatingPoint(false).pstate);
        return out;
    };
    using V = std::vector<int>;

    for (int i = 0; i < 5; ++i) EXPECT_EQ(pstates(), (V{0, 0, 0})) << "no time, no tick";
    clock->advance(100 * kMs);
    // 95 % stays fast; 50 % drops a step; 5 % goes to the slowest enabled state (P2 is disabled).
    EXPECT_EQ(pstates(), (V{0, 1, 4}));
    clock->advance(500 * kMs);
    EXPECT_EQ(pstates(), (V{0, 1, 4})) << "constant loads settle";

    ASSERT_TRUE(sim->runCommand(u"powercfg -s a1841308-3541-4fab-bc81-f71556f20b4a"));
    ASSERT_EQ(sim->powerSchemes().activeKind(), sim::PowerSchemeKind::PowerSaver);
    EXPECT_EQ(pstates(), (V{0, 1, 4})) << "the scheme acts at the next tick";
    clock->advance(100 * kMs);
    EXPECT_EQ(pstates(), (V{4, 4, 4}));

    ASSERT_TRUE(sim->runCommand(u"powercfg -s 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"));
    clock->advance(100 * kMs);
    EXPECT_EQ(pstates(), (V{0, 0, 0}));
    EXPECT_EQ(regs[2]->currentOperatingPoint(false), (PstateRecord{.fid = 0x0A, .vid = 0x16, .nbVid = 0x20}))
        << "the operating point is the definition's";
}

TEST(SimPstateHardware, GovernorMovesBothWaysWithAVaryingLoad) {
    auto clock = std::make_shared<sim::ManualClock>();
    auto sim = test::simFromJson(R"({"cpu": {"family": "0x11", "model": 3, "stepping": 1},
      "nodes": [{"cores": 1}],
      "load": {"kind": "varying", "min": 0, "max": 100, "periodSeconds": 4},
      "processors": [{"os": 0, "apic": 0, "node": 0}]})",
                                 clock);
    Core core(*sim, 0);
    auto regs = core.registers10h();
    std::vector<int> seen;
    int changes = 0;
    for (int step = 0; step < 40; ++step) {  // one period in 100 ms steps
        clock->advance(100 * kMs);
        const int p = regs->currentOperatingPoint(false).pstate;
        if (!seen.empty() && p != seen.back()) ++changes;
        seen.push_back(p);
    }
    const std::set<int> visited(seen.begin(), seen.end());
    EXPECT_EQ(visited, (std::set<int>{0, 1, 2})) << "the default family 11h machine has three P-states";
    EXPECT_EQ(changes, 4) << "down and up once through the middle state";
    EXPECT_EQ(seen[10], 0) << "at the crest (1 s) the core runs fastest";
    EXPECT_EQ(seen[30], 2) << "in the trough (3 s) slowest";
}

TEST(SimPstateHardware, GovernorChoiceHasHysteresis) {
    struct Case {
        sim::PowerSchemeKind scheme;
        double load;
        int current;
        int expected;
    };
    using K = sim::PowerSchemeKind;
    // Four states: the shares are 75-100 % (0), 50-75 % (1), 25-50 % (2), 0-25 % (3).
    const Case cases[] = {
        {K::Balanced, 78, 1, 1}, {K::Balanced, 81, 1, 0}, {K::Balanced, 47, 1, 1}, {K::Balanced, 44, 1, 2},
        {K::Other, 100, 3, 0},   {K::Balanced, 0, 0, 3},  {K::HighPerformance, 0, 3, 0}, {K::PowerSaver, 100, 0, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::PstateGovernor::choose(c.scheme, c.load, 4, c.current), c.expected)
            << "load " << c.load << " from " << c.current;
    }
}

TEST(SimPstateHardware, OtherRegistersAndWhatIsReadOnly) {
    auto sim = test::simFromJson(machine10h(", \"currentLimit\": 1"));
    Core core(*sim, 1);
    std::uint32_t high = 0, low = 0;
    ASSERT_TRUE(core.msr.read(0xC0010061, high, low, 0, 0, false));
    EXPECT_EQ(low, 0x41u) << "limit P1, highest P-state P4";

    // Bits 33, 36 and 46 of C001_001Fh are plain storage.
    const std::uint64_t bits = std::uint64_t{1} << 33 | std::uint64_t{1} << 36 | std::uint64_t{1} << 46;
    core.msr.write(0xC001001F, static_cast<std::uint32_t>(bits >> 32), 0x1234, 0, 0, false);
    EXPECT_EQ(core.read(0xC001001F), bits | 0x1234);

    ToolsDriverClient client(*sim);
    ASSERT_TRUE(sim->setThreadAffinityMask(0x2));
    EXPECT_FALSE(client.writeMsr(0xC0010063, 0, 0, 1, 0)) << "status registers refuse writes";
    EXPECT_FALSE(client.writeMsr(0xC0010071, 0, 0, 1, 0));
    EXPECT_FALSE(client.writeMsr(0xC0010061, 0, 0, 1, 0));
    EXPECT_TRUE(client.writeMsr(0xC0010068, 0, 0, 0x1234, 0x80000000)) << "the fifth definition exists on family 10h";
    EXPECT_FALSE(client.writeMsr(0xC0010069, 0, 0, 0, 0)) << "a sixth does not";

    // A request for P0 below the limit gets P1.
    core.msr.write(kPstateControl, 0, 0, 0, 0, false);
    EXPECT_EQ(core.read(0xC0010063), 1u);
}

// Family 10h with one boost state, P0 to P4 of 3600, 3200, 2600, 2200 and 800 MHz;
// loads 100 %, 50 % and 5 %.
std::string boostMachine(const std::string& pstatesExtra = "", const std::string& northBridge = "") {
    return R"({
      "cpu": {"family": "0x10", "model": "0x0A", "stepping": 0},
      "nodes": [{"cores": 3)" + northBridge + R"(}],
      "pstates": {
        "boostStates": 1,
        "definitions": [
          {"fid": "0x14", "vid": "0x0E", "nbVid": "0x1C"},
          {"fid": "0x10", "vid": "0x12", "nbVid": "0x1C"},
          {"fid": "0x0A", "vid": "0x18", "nbVid": "0x1C"},
          {"fid": "0x06", "vid": "0x1E", "nbVid": "0x1C"},
          {"fid": "0x00", "did": 1, "vid": "0x2C", "nbDid": 1, "nbVid": "0x20"}
        ])" + pstatesExtra + R"(
      },
      "processors": [
        {"os": 0, "apic": 0, "node": 0, "load": {"kind": "constant", "percent": 100}},
        {"os": 1, "apic": 1, "node": 0, "load": {"kind": "constant", "percent": 50}},
        {"os": 2, "apic": 2, "node": 0, "load": {"kind": "constant", "percent": 5}}
      ]
    })";
}

TEST(SimPstateHardware, BoostStatesAreHardwareNumbersOnly) {
    auto sim = test::simFromJson(boostMachine());
    Core core(*sim, 1);
    const auto hardwarePstate = [&] { return (core.read(0xC0010071) >> 16) & 7; };
    EXPECT_TRUE(core.identity->hasCorePerformanceBoost()) << "CPUID 8000_0007h EDX bit 9";
    EXPECT_EQ(sim->hardware().readPci(0, 0x18, 4, 0x15C, 4), 0x5u) << "F4x15Ch: one boost state, enabled";

    EXPECT_EQ(hardwarePstate(), 1u) << "the machine starts in software P0";
    EXPECT_EQ(core.read(0xC0010063), 0u);
    EXPECT_EQ(core.read(0xC0010061), 0x30u) << "limit P0, highest software P-state P3";

    core.msr.write(kPstateControl, 0, 2, 0, 0, false);
    EXPECT_EQ(core.read(0xC0010063), 2u) << "software P2";
    EXPECT_EQ(hardwarePstate(), 3u) << "is the fourth definition";
    EXPECT_EQ(core.read(0xC0010071) & 0x3F, 0x06u);
    core.msr.write(kPstateControl, 0, 7, 0, 0, false);
    EXPECT_EQ(core.read(0xC0010063), 3u) << "beyond the last: the slowest";
    EXPECT_EQ(hardwarePstate(), 4u);
}

TEST(SimPstateHardware, GovernorBoostsUnderFullLoadWhenBoostIsEnabled) {
    struct Case {
        const char* what;
        std::string pstatesExtra;
        std::string northBridge;
        std::vector<std::uint64_t> hardware;  // of the three processors after a tick
    };
    const Case cases[] = {
        {"boost enabled", "", "", {0, 2, 4}},
        {"F4x15Ch disables boost", "", R"(, "northBridge": {"registers": {"F4x15C": "0x4"}})", {1, 2, 4}},
        {"a limit above P0 keeps out of boost", R"(, "currentLimit": 1)", "", {2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clock = std::make_shared<sim::ManualClock>();
        auto sim = test::simFromJson(boostMachine(c.pstatesExtra, c.northBridge), clock);
        clock->advance(100 * kMs);
        std::vector<std::uint64_t> hardware;
        for (int p = 0; p < 3; ++p) hardware.push_back((sim->hardware().readMsr(p, 0xC0010071).value_or(0) >> 16) & 7);
        EXPECT_EQ(hardware, c.hardware);
        EXPECT_EQ(sim->hardware().readMsr(0, 0xC0010063), c.hardware[0] == 0 ? 0u : c.hardware[0] - 1)
            << "a boost state shows as software P0";
    }
}

TEST(SimPstateHardware, Family0FhStatusAndTransitionsStayConsistent) {
    auto clock = std::make_shared<sim::ManualClock>();
    auto sim = test::simFromJson(R"({"cpu": {"family": "0x0F", "model": "0x6B", "stepping": 2},
      "os": {"majorVersion": 5},
      "nodes": [{"cores": 1}],
      "load": {"kind": "constant", "percent": 2},
      "pstates": {"states": [{"fid": "0x10", "vid": "0x08"}, {"fid": "0x0C", "vid": "0x0C"},
                             {"fid": "0x04", "vid": "0x14"}],
                  "maxVid": "0x06"},
      "processors": [{"os": 0, "apic": 0, "node": 0}]})",
                                 clock);
    Core core(*sim, 0);
    Family0FhPstateRegisters regs(*sim, *sim, &core.msr, core.core, core.identity.get());
    EXPECT_EQ(regs.maxFid(), 0x10);
    EXPECT_EQ(regs.startFid(), 0x04) << "the slowest state's";
    EXPECT_EQ(regs.maxVidCode(), 0x06);
    EXPECT_EQ(regs.currentOperatingPoint(false), (PstateRecord{.fid = 0x10, .vid = 0x08}));

    const PstateRecord middle{.fid = 0x0C, .vid = 0x0C};
    ASSERT_TRUE(regs.goToOperatingPoint(middle, false));
    EXPECT_EQ(regs.currentOperatingPoint(false), middle) << "the request moved C001_0042h";
    EXPECT_EQ(regs.maxFid(), 0x10) << "and left the other fields alone";

    const PstateRecord lowVoltage{.fid = 0x04, .vid = 0x24};
    ASSERT_TRUE(regs.goToOperatingPoint(lowVoltage, false)) << "a VID above 1Fh travels in the companion word";
    EXPECT_EQ(regs.currentOperatingPoint(false), lowVoltage);

    clock->advance(100 * kMs);
    EXPECT_EQ(regs.currentOperatingPoint(false), (PstateRecord{.fid = 0x04, .vid = 0x14}))
        << "the idle core goes to the slowest listed state";
    EXPECT_EQ(regs.frequencyMhz(regs.currentOperatingPoint(false)), 1200);
    EXPECT_EQ(regs.startFid(), 0x04);
}

TEST(SimPstateHardware, RawMsrsGiveStartValuesAndDesktopPartsStayPut) {
    auto clock = std::make_shared<sim::ManualClock>();
    auto sim = test::simFromJson(R"({"cpu": {"family": "0x10", "pstateTransitions": false},
      "nodes": [{"cores": 1}], "load": {"kind": "constant", "percent": 100},
      "pstates": {"start": 3},
      "msrs": {"0xC0010071": "0x0000_3C00_4003_2C0A", "0xC0010065": "0x8000_0000_4000_3C01"},
      "processors": [{"os": 0, "apic": 0, "node": 0}]})",
                                 clock);
    Core core(*sim, 0);
    EXPECT_EQ(core.read(0xC0010071), 0x00003C0040032C0Au) << "the file's own status, HIGH half included";
    EXPECT_EQ(core.read(0xC0010065), 0x8000000040003C01u) << "its own definition";
    EXPECT_EQ(core.read(0xC0010064), 0x8000000040002C0Au) << "the family's usual P0";
    clock->advance(1000 * kMs);
    EXPECT_EQ(core.read(0xC0010063), 3u) << "a part without P-state control has no governor";
}

} // namespace
} // namespace kestrune
