#include "PstateTestSupport.h"
#include "cpu/Family0FhPstateRegisters.h"
#include "cpu/Family10hPstateRegisters.h"
#include "hw/HardwareAccessError.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::FakeMsr;
using test::FakePciConfig;
using test::simCore;

constexpr std::uint32_t kStatus = 0xC0010071;

struct OperatingPointCase {
    const char* what;
    int family;
    std::uint32_t low;
    PstateRecord expected;
    int mhz;
    float volts;
    float nbVolts;
};

TEST(Family10hPstateRegisters, DecodesOperatingPointStatus) {
    const OperatingPointCase cases[] = {
        {"the worked example", 0x10, 0x40002C0A, {.fid = 0x0A, .vid = 0x16, .nbVid = 0x20}, 2600, 1.275f, 1.15f},
        {"DID 1 halves", 0x10, 0x0E | 1u << 6, {.fid = 0x0E, .did = 1}, 1500, 1.55f, 1.55f},
        {"DID 7", 0x10, 0x0E | 7u << 6, {.fid = 0x0E, .did = 7}, 23, 1.55f, 1.55f},
        {"family 11h base", 0x11, 0x0E | 1u << 6, {.fid = 0x0E, .did = 1}, 1100, 1.55f, 1.55f},
        {"family 11h DID 2", 0x11, 0x0E | 2u << 6, {.fid = 0x0E, .did = 2}, 550, 1.55f, 1.55f},
        {"VID 7Bh is the lowest voltage", 0x10, 0x7Bu << 9, {.vid = 0x7B}, 1600, 0.0125f, 1.55f},
        {"VID 7Ch and NB VID 7Fh are off", 0x10, 0x7Cu << 9 | 0x7Fu << 25, {.vid = 0x7C, .nbVid = 0x7F}, 1600, 0.0f,
         0.0f},
        {"P-state and NB DID", 0x10, 3u << 16 | 1u << 22 | 0x12u << 25 | 0x1A,
         {.fid = 0x1A, .nbDid = 1, .nbVid = 0x12, .pstate = 3}, 4200, 1.55f, 1.325f},
        {"reserved bits are ignored", 0x10, 0x40002C0A | 1u << 19 | 1u << 23 | 1u << 24,
         {.fid = 0x0A, .vid = 0x16, .nbVid = 0x20}, 2600, 1.275f, 1.15f},
    };
    for (const auto& c : cases) {
        auto sc = simCore(c.family, 2, 3);
        FakeMsr msr;
        msr.set(kStatus, 0xFFFFFFFF, c.low);
        Family10hPstateRegisters regs(&msr, nullptr, sc->core, sc->identity.get());
        regs.setUsePstateMsrs(false);
        const PstateRecord r = regs.currentOperatingPoint(false);
        EXPECT_EQ(r, c.expected) << c.what;
        EXPECT_EQ(regs.frequencyMhz(r), c.mhz) << c.what;
        EXPECT_FLOAT_EQ(regs.coreVoltage(r), c.volts) << c.what;
        EXPECT_FLOAT_EQ(regs.nbVoltage(r), c.nbVolts) << c.what;
    }
}

TEST(Family10hPstateRegisters, ReadsCurrentPstateThroughDefinitionMsrs) {
    auto sc = simCore(0x10, 2, 3);
    FakeMsr msr;
    test::AccessLog log;
    msr.log = &log;
    msr.set(0xC0010063, 0xFFFFFFFF, 0xFFFFFFFA);  // only bits 2:0 count: P-state 2
    msr.set(0xC0010066, 0x80000000, 0x40002C0A);
    msr.set(kStatus, 0, 0x0001FFFF);  // not consulted on this way
    Family10hPstateRegisters regs(&msr, nullptr, sc->core, sc->identity.get());
    ASSERT_TRUE(regs.usePstateMsrs()) << "the P-state MSRs are the way a new object reads";
    const PstateRecord r = regs.currentOperatingPoint(true);
    EXPECT_EQ(r, (PstateRecord{.fid = 0x0A, .vid = 0x16, .nbVid = 0x20, .pstate = 2}));
    EXPECT_EQ(log, (test::AccessLog{"msr r C0010063", "msr r C0010066"}));
    EXPECT_TRUE(msr.lastNoPin) << "noPin is passed on to the MSR access";
}

struct Family0FhCase {
    const char* what;
    int model;  // selects the revision index through the extended model
    std::uint8_t fid;
    std::uint8_t vid;
    int mhz;
    float volts;
};

TEST(Family0FhPstateRegisters, DecodesByRevision) {
    const Family0FhCase cases[] = {
        {"rev 3, odd FID", 0x14, 0x0B, 0x00, 0, 1.55f},
        {"rev 3, even FID", 0x14, 0x0E, 0x12, 2200, 1.10f},
        {"rev 5, odd FID", 0x43, 0x0B, 0x00, 1900, 1.55f},
        {"rev 5, FID 42", 0x43, 0x2A, 0x00, 5000, 1.55f},
        {"rev 3, FID 43", 0x14, 0x2B, 0x00, 0, 1.55f},
        {"rev 5, FID 43", 0x43, 0x2B, 0x00, 0, 1.55f},
        {"rev 6, FID 43", 0x6B, 0x2B, 0x00, 0, 1.55f},
        {"rev 4, VID 1Eh", 0x24, 0x00, 0x1E, 800, 0.800f},
        {"rev 4, VID 1Fh is off", 0x24, 0x00, 0x1F, 800, 0.0f},
        {"rev 6, VID 1Fh", 0x6B, 0x00, 0x1F, 800, 0.775f},
        {"rev 6, VID 20h", 0x6B, 0x00, 0x20, 800, 0.7625f},
        {"rev 6, VID 3Fh", 0x6B, 0x00, 0x3F, 800, 0.375f},
        {"rev 6, VID 40h is off", 0x6B, 0x00, 0x40, 800, 0.0f},
    };
    for (const auto& c : cases) {
        auto sc = simCore(0x0F, c.model, 2);
        FakeMsr msr;
        Family0FhPstateRegisters regs(*sc->platform, *sc->platform, &msr, sc->core, sc->identity.get());
        const PstateRecord r{.fid = c.fid, .vid = c.vid};
        EXPECT_EQ(regs.frequencyMhz(r), c.mhz) << c.what;
        EXPECT_FLOAT_EQ(regs.coreVoltage(r), c.volts) << c.what;
    }
}

TEST(Family0FhPstateRegisters, ReadsFidVidStatus) {
    auto sc = simCore(0x0F, 0x6B, 2);
    FakeMsr msr;
    // HIGH: max VID 12h in bits 21:16, current VID 0Ah (bit 6 must not leak in).
    // LOW: max FID 10h in bits 21:16, start FID 08h in bits 13:8, current FID 0Eh.
    msr.set(0xC0010042, 0xFFC0FFC0u | 0x12u << 16 | 0x0A, 0xFFC0C0C0u | 0x10u << 16 | 0x08u << 8 | 0x0E);
    Family0FhPstateRegisters regs(*sc->platform, *sc->platform, &msr, sc->core, sc->identity.get());
    EXPECT_EQ(regs.currentOperatingPoint(false), (PstateRecord{.fid = 0x0E, .vid = 0x0A}));
    EXPECT_EQ(regs.maxFid(), 0x10);
    EXPECT_EQ(regs.maxVidCode(), 0x12);
    EXPECT_EQ(regs.startFid(), 0x08);
    EXPECT_EQ(Family0FhPstateRegisters::fidFromFrequency(1000), 2);
    EXPECT_EQ(Family0FhPstateRegisters::fidFromFrequency(2250), 14);
    EXPECT_EQ(Family0FhPstateRegisters::fidFromFrequency(750), 0) << "truncates toward zero";
    EXPECT_EQ(Family0FhPstateRegisters::fidFromFrequency(0), -8);
}

TEST(Family0FhPstateRegisters, NeedsTheDriver) {
    auto sc = simCore(0x0F, 0x6B, 2);
    sc->driver->present = false;
    FakeMsr msr;
    try {
        Family0FhPstateRegisters regs(*sc->platform, *sc->platform, &msr, sc->core, sc->identity.get());
        FAIL() << "constructed without a driver";
    } catch (const HardwareAccessError& e) {
        EXPECT_STREQ(e.what(), "ORV Tools Driver failed to load.");
    }
}

TEST(NorthBridge, FrequencyVoltageAndVidRegisterOfTheCoresNode) {
    auto sc = simCore(0x11, 3, 1, /*nodeIndex=*/1);
    FakeMsr msr;
    FakePciConfig pci;
    pci.allPresent = true;
    Family10hPstateRegisters regs(&msr, &pci, sc->core, sc->identity.get());

    EXPECT_EQ(regs.nbFrequencyMhz({.nbDid = 1}), 800) << "F3xD4 bit 5 clear";
    pci.set32(0, 0x19, 3, 0xD4, 0x26);
    EXPECT_EQ(regs.nbFrequencyMhz({.nbDid = 1}), 1000);
    EXPECT_EQ(regs.nbFrequencyMhz({.nbDid = 0}), 2000);
    pci.set32(0, 0x18, 3, 0xD4, 0);  // node 0's register must not be the one read
    EXPECT_EQ(regs.nbFrequencyMhz({}), 2000);

    pci.set32(0, 0x19, 3, 0xDC, 0xFFF80FFFu | 0x30u << 12);
    EXPECT_EQ(regs.nbVidRegister(), 0x30);
    regs.setNbVidRegister({.nbVid = 0x45});
    EXPECT_EQ(pci.get32(0, 0x19, 3, 0xDC), 0xFFF80FFFu | 0x45u << 12) << "only bits 18:12 change";
}

TEST(MemClock, ValidityRulesAndTable) {
    struct Case {
        std::uint32_t f2x94;
        std::uint32_t f3xd4;
        int mhz;
    };
    const Case cases[] = {
        {0x00000001, 0x00, 0},    // valid bit clear
        {0x0000000C, 0x00, 0},    // selector 4 is beyond the table
        {0x00000009, 0x00, 266},  // PLL FID not enabled: row 16
        {0x0000000A, 0x3F, 320},  // bit 6 clear ignores bits 5:0
        {0x0000000A, 0x40, 320},  // row 8
        {0x0000000B, 0x49, 378},  // row 9 + 8 = 17
        {0x0000000A, 0x49, 309},
        {0x00000009, 0x57, 258},  // row 31
        {0x0000000B, 0x58, 400},  // row 32
        {0x00000008, 0x59, 0},    // row 33 is beyond the table
        {0xFFFFFF0B, 0x4D, 382},  // only the low byte of F2x94 counts; row 21
    };
    auto sc = simCore(0x11, 3, 1);
    FakeMsr msr;
    FakePciConfig pci;
    Family10hPstateRegisters regs(&msr, &pci, sc->core, sc->identity.get());
    for (const auto& c : cases) {
        pci.set32(0, 0x18, 2, 0x94, c.f2x94);
        pci.set32(0, 0x18, 3, 0xD4, c.f3xd4);
        EXPECT_EQ(regs.memClockMhz(), c.mhz) << std::hex << c.f2x94 << " " << c.f3xd4;
    }
}

TEST(Family10hTransition, WritesOperatingPointControlAndWaitsForStatus) {
    auto sc = simCore(0x10, 2, 3);
    FakeMsr msr;
    msr.set(kStatus, 0, 0x00010000);  // in P-state 1
    msr.transitionDelay = 3;
    Family10hPstateRegisters regs(&msr, nullptr, sc->core, sc->identity.get());
    regs.setUsePstateMsrs(false);
    const PstateRecord target{.fid = 0x0A, .vid = 0x16, .nbVid = 0x20, .pstate = 0};
    EXPECT_TRUE(regs.goToOperatingPoint(target, false));
    EXPECT_EQ(msr.high(0xC0010070), 0u);
    EXPECT_EQ(msr.low(0xC0010070), 0x40002C0Au);
    EXPECT_EQ(msr.readCount[kStatus], 4) << "three readings of the old state, then the match";
}

TEST(Family10hTransition, GivesUpAfter1024Readings) {
    auto sc = simCore(0x10, 2, 3);
    FakeMsr msr;
    msr.set(kStatus, 0, 0x00010000);
    msr.transitionDelay = -1;  // the status never follows
    Family10hPstateRegisters regs(&msr, nullptr, sc->core, sc->identity.get());
    regs.setUsePstateMsrs(false);
    EXPECT_FALSE(regs.goToOperatingPoint({.pstate = 0}, false));
    EXPECT_EQ(msr.readCount[kStatus], 1024);
}

TEST(Family10hTransition, ThroughPstateControlWhenUsingPstateMsrs) {
    auto sc = simCore(0x10, 2, 3);
    FakeMsr msr;
    msr.set(0xC0010063, 0, 0);
    Family10hPstateRegisters regs(&msr, nullptr, sc->core, sc->identity.get());
    EXPECT_TRUE(regs.goToOperatingPoint({.fid = 0x3F, .vid = 0x7F, .pstate = 3}, false));
    EXPECT_EQ(msr.regs[0xC0010062], 3u) << "HIGH 0, LOW the P-state number alone";
    EXPECT_EQ(msr.readCount[0xC0010063], 1);
    EXPECT_EQ(msr.readCount[0xC0010067], 1);
    EXPECT_EQ(msr.readCount.count(0xC0010070), 0u);
}

TEST(Family0FhTransition, SendsControlValueAndCompanionPinned) {
    auto sc = simCore(0x0F, 0x6B, 2, 0, /*osIndex=*/1, /*processors=*/2);
    FakeMsr msr;
    Family0FhPstateRegisters regs(*sc->platform, *sc->platform, &msr, sc->core, sc->identity.get());
    ASSERT_EQ(regs.transitionParameters(), TransitionParameters{});

    EXPECT_TRUE(regs.goToOperatingPoint({.fid = 0x0E, .vid = 0x0A}, false));
    ASSERT_EQ(sc->driver->requests.size(), 1u);
    EXPECT_EQ(sc->driver->requests[0].first, 0x0A000000u) << "companion word first";
    EXPECT_EQ(sc->driver->requests[0].second, 0xE820128Eu);
    EXPECT_EQ(sc->driver->masksAtCall[0], 0x2u) << "runs on the core's processor";
    EXPECT_EQ(sc->platform->threadAffinityMask(), sc->platform->processAffinityMask()) << "and back afterwards";

    EXPECT_TRUE(regs.goToOperatingPoint({.fid = 0x0E, .vid = 0x0A}, true));
    EXPECT_EQ(sc->driver->masksAtCall[1], 0x3u) << "noPin leaves the thread where it was";
}

TEST(Family0FhTransition, ParametersAndSixBitVid) {
    auto sc = simCore(0x0F, 0x6B, 2);
    FakeMsr msr;
    Family0FhPstateRegisters regs(*sc->platform, *sc->platform, &msr, sc->core, sc->identity.get());
    regs.setTransitionParameters({.vst = 5, .rvo = 1, .irt = 0, .pllLockTime = 2000, .mvs = 3});
    EXPECT_TRUE(regs.goToOperatingPoint({.fid = 0x0E, .vid = 0x2A}, false));
    EXPECT_EQ(sc->driver->requests[0].second, 0x18AC2A8Eu) << "five VID bits in the control value";
    EXPECT_EQ(sc->driver->requests[0].first, 0x2A000000u) << "all six in the companion word";
}

TEST(Family0FhTransition, JudgesTheReply) {
    struct Case {
        const char* what;
        bool callFails;
        std::uint32_t reply;
        bool ok;
    };
    const Case cases[] = {
        {"reached", false, 0x0E | 0x0Au << 6, true},
        {"other FID", false, 0x0C | 0x0Au << 6, false},
        {"other VID", false, 0x0E | 0x0Bu << 6, false},
        {"bits above 11 ignored", false, 0xFFFFF000u | 0x0E | 0x0Au << 6, true},
        {"request failed", true, 0x0E | 0x0Au << 6, false},
    };
    for (const auto& c : cases) {
        auto sc = simCore(0x0F, 0x6B, 2);
        sc->driver->callFails = c.callFails;
        sc->driver->reply = c.reply;
        FakeMsr msr;
        Family0FhPstateRegisters regs(*sc->platform, *sc->platform, &msr, sc->core, sc->identity.get());
        EXPECT_EQ(regs.goToOperatingPoint({.fid = 0x0E, .vid = 0x0A}, false), c.ok) << c.what;
    }
}

} // namespace
} // namespace kestrune
