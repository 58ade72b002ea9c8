#include "PstateTestSupport.h"
#include "cpu/Family0FhPstateListBuilder.h"
#include "cpu/BoostStates.h"
#include "cpu/Family10hPstateListBuilder.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrune {
namespace {

using test::AccessLog;
using test::FakeLinks;
using test::FakeMsr;
using test::FakePackageSource;
using test::FakePciConfig;
using test::simCore;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr std::uint32_t kDef0 = 0xC0010064;
constexpr std::uint32_t kEnabled = 0x80000000;

std::vector<int> pstatesOf(const std::vector<PstateRecord>& list) {
    std::vector<int> out;
    for (const auto& r : list) out.push_back(r.pstate);
    return out;
}

std::vector<int> fidsOf(const std::vector<PstateRecord>& list) {
    std::vector<int> out;
    for (const auto& r : list) out.push_back(r.fid);
    return out;
}

// One family 10h-and-up core with fake registers; the builder is made on demand
// because its construction already reads the hardware.
struct Core10h {
    explicit Core10h(int family = 0x10, int model = 2, int stepping = 3, int node = 0)
        : sc(simCore(family, model, stepping, node, /*osIndex=*/0, /*processors=*/1)) {
        msr.log = &log;
        pci.log = &log;
    }
    Family10hPstateListBuilder& build(bool withPss = true, bool withPci = true) {
        auto regs = std::make_unique<Family10hPstateRegisters>(&msr, withPci ? &pci : nullptr, sc->core,
                                                               sc->identity.get());
        builder = std::make_unique<Family10hPstateListBuilder>(std::move(regs), &msr, sc->core, sc->identity.get(),
                                                               withPss ? &pss : nullptr, withPci ? &pci : nullptr,
                                                               nullptr);
        log.clear();
        return *builder;
    }
    std::unique_ptr<test::SimCore> sc;
    AccessLog log;
    FakeMsr msr;
    FakePciConfig pci;
    FakePackageSource pss;
    std::unique_ptr<Family10hPstateListBuilder> builder;
};

// Definitions P0..P3 of 2600, 2200, 1800 and 800 MHz (family 10h), all enabled.
void fourDefinitions(FakeMsr& msr) {
    msr.set(kDef0 + 0, kEnabled, 0x40002C0A);
    msr.set(kDef0 + 1, kEnabled, 0x40003006);
    msr.set(kDef0 + 2, kEnabled, 0x40003402);
    msr.set(kDef0 + 3, kEnabled, 0x40003840);
}

const std::vector<PssEntry> kFourEntries = {
    {2600, 95000, 4, 5, 0, 0}, {2200, 70000, 4, 5, 1, 1}, {1800, 50000, 4, 5, 2, 2}, {800, 20000, 4, 5, 3, 3}};

TEST(Family10hLists, PssPackageCheckedAgainstDefinitions) {
    Core10h c;
    fourDefinitions(c.msr);
    c.pss.entries = kFourEntries;
    auto& builder = c.build();
    CaptureStderr();
    const auto list = builder.buildList(PstateListType::AcpiPss);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(c.pss.asked, std::vector<unsigned>{0});
    ASSERT_EQ(pstatesOf(list), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(list[0], (PstateRecord{.fid = 0x0A, .vid = 0x16, .nbVid = 0x20, .powerMw = 95000, .latencyUs = 4,
                                     .busMasterLatencyUs = 5}));
    EXPECT_EQ(list[3].did, 1);
    EXPECT_EQ(list[3].acpiControl, 3u);
    EXPECT_EQ(list[3].acpiStatus, 3u);
}

TEST(Family10hLists, PssFaultsAreReportedAndHandled) {
    struct Case {
        const char* what;
        std::vector<PssEntry> entries;
        int result;
        std::vector<int> pstates;
        std::string diagnostics;
    };
    const std::string disabled = "PSS package refrences disabled P-state register.\n";
    const std::string mismatch = "PSS package frequency does not match P-state register.\n";
    const Case cases[] = {
        {"disabled P-state skipped", {kFourEntries[0], {800, 1, 1, 1, 4, 4}, kFourEntries[1]}, 0, {0, 1}, disabled},
        {"frequency mismatch kept", {{2500, 1, 1, 1, 0, 0}, kFourEntries[3]}, 0, {0, 3}, mismatch},
        {"control beyond the definition MSRs", {{800, 1, 1, 1, 12, 12}}, 0, {}, disabled},
        {"all disabled", {{800, 1, 1, 1, 5, 5}, {800, 1, 1, 1, 6, 6}}, 0, {}, disabled + disabled},
        {"source fails", kFourEntries, 1, {}, "Failed opening PSS class object.\n"},
        {"empty package", {}, 0, {}, ""},
    };
    for (const auto& k : cases) {
        Core10h c;
        fourDefinitions(c.msr);
        c.msr.set(0xC0010070, kEnabled, 0x40002C0A);  // what a control value of 12 would have read
        c.pss.entries = k.entries;
        c.pss.result = k.result;
        auto& builder = c.build();
        CaptureStderr();
        const auto list = builder.buildList(PstateListType::AcpiPss);
        EXPECT_EQ(GetCapturedStderr(), k.diagnostics) << k.what;
        EXPECT_EQ(pstatesOf(list), k.pstates) << k.what;
        EXPECT_EQ(c.msr.readCount.count(0xC0010070), 0u) << k.what;
    }

    Core10h none;
    fourDefinitions(none.msr);
    auto& builder = none.build(/*withPss=*/false);
    CaptureStderr();
    EXPECT_TRUE(builder.buildList(PstateListType::AcpiPss).empty());
    EXPECT_TRUE(builder.buildList(PstateListType::AcpiXpss).empty()) << "no extended source is attached";
    EXPECT_EQ(GetCapturedStderr(), "") << "no source is no failure";
}

// Every way a software P-state number reaches a definition register: the _PSS
// control value, the status register and the control register.
TEST(Family10hLists, SoftwarePstatesIndexDefinitionsPastTheBoostStates) {
    struct Case {
        int boostStates;
        std::uint32_t software;
        std::optional<std::uint32_t> definition;  // none: beyond C001_006Bh
    };
    const Case cases[] = {
        {0, 0, 0xC0010064}, {0, 7, 0xC001006B}, {1, 0, 0xC0010065}, {1, 3, 0xC0010068},
        {2, 2, 0xC0010068}, {4, 0, 0xC0010068}, {1, 7, std::nullopt}, {4, 4, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.boostStates) + " boost states, software P" + std::to_string(k.software));
        const auto hardware = static_cast<std::uint8_t>(k.software + static_cast<std::uint32_t>(k.boostStates));
        Core10h c;
        // Definition n runs at FID n, so a register read one off shows in the frequency.
        for (std::uint32_t n = 0; n < 8; ++n) c.msr.set(kDef0 + n, kEnabled, n);
        c.pss.entries = {{(hardware + 16u) * 100, 1, 1, 1, k.software, k.software}};
        auto& builder = c.build();
        Family10hPstateRegisters& regs = builder.registers10h();
        regs.setBoostStates(k.boostStates);
        const std::string read = k.definition ? "msr r " + test::hex8(*k.definition) : "";

        CaptureStderr();
        const auto list = builder.buildList(PstateListType::AcpiPss);
        const std::string diagnostics = GetCapturedStderr();
        if (k.definition) {
            EXPECT_EQ(diagnostics, "") << "the firmware's frequency is the definition's";
            EXPECT_EQ(c.log, AccessLog{read});
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].pstate, hardware);
            EXPECT_EQ(list[0].acpiControl, k.software);
        } else {
            EXPECT_EQ(diagnostics, "PSS package refrences disabled P-state register.\n");
            EXPECT_TRUE(c.log.empty()) << "nothing beyond the definitions is read";
        }

        c.log.clear();
        c.msr.set(0xC0010063, 0, k.software);
        const PstateRecord now = regs.currentOperatingPoint(false);
        EXPECT_EQ(now.pstate, hardware);
        EXPECT_EQ(c.log, k.definition ? (AccessLog{"msr r C0010063", read}) : AccessLog{"msr r C0010063"});
        if (k.definition) {
            EXPECT_EQ(now.fid, hardware);
        }

        c.log.clear();
        EXPECT_TRUE(regs.goToOperatingPoint({.pstate = hardware}, false));
        ASSERT_FALSE(c.log.empty());
        EXPECT_EQ(c.log.front(), "msr w C0010062 00000000:" + test::hex8(k.software));
    }

    // A boost state cannot be asked for through the control register: software P0 is as far as it goes.
    Core10h c;
    auto& regs = c.build().registers10h();
    regs.setBoostStates(2);
    EXPECT_TRUE(regs.goToOperatingPoint({.pstate = 0}, false));
    EXPECT_EQ(c.log.front(), "msr w C0010062 00000000:00000000");
    EXPECT_EQ(regs.currentOperatingPoint(false).pstate, 2) << "the status register shows software P0";
}

TEST(BoostStates, FromFamilyCpuidAndF4x15C) {
    struct Case {
        const char* what;
        int family;
        bool cpuid;
        std::uint32_t f4x15c;
        int expected;
    };
    const Case cases[] = {
        {"one, enabled", 0x10, true, 1u << 2 | 1, 1},
        {"one, boost disabled: the numbering stays", 0x10, true, 1u << 2, 1},
        {"four", 0x10, true, 4u << 2 | 1, 4},
        {"none", 0x10, true, 0x1, 0},
        {"bits outside 4:0 ignored", 0x10, true, 0xFFFFFFE0u | 2u << 2 | 1, 2},
        {"five would leave no software P-state", 0x10, true, 5u << 2 | 1, 0},
        {"CPUID without boost", 0x10, false, 1u << 2 | 1, 0},
        {"family 11h", 0x11, true, 1u << 2 | 1, 0},
        {"family 0Fh", 0x0F, true, 1u << 2 | 1, 0},
    };
    for (const auto& k : cases) EXPECT_EQ(numBoostStates(k.family, k.cpuid, k.f4x15c), k.expected) << k.what;
}

TEST(Family10hLists, EnabledMsrsByFamily) {
    struct Case {
        int family;
        std::vector<int> pstates;
    };
    const Case cases[] = {
        {0x10, {0, 1, 3, 4}},
        {0x11, {0, 1, 3, 4, 5, 6, 7}},
        {0x12, {0, 1, 3, 4, 5, 6, 7}},
        {0x13, {}},
    };
    for (const auto& k : cases) {
        Core10h c(k.family);
        for (std::uint32_t n = 0; n < 9; ++n) c.msr.set(kDef0 + n, n == 2 ? 0x7FFFFFFF : kEnabled, n);
        const auto list = c.build().buildList(PstateListType::PstateMsrs);
        EXPECT_EQ(pstatesOf(list), k.pstates) << std::hex << k.family;
        for (const auto& r : list) EXPECT_EQ(r.fid, r.pstate) << "decoded from its own MSR";
        EXPECT_EQ(c.msr.readCount.count(kDef0 + 8), 0u);
    }
}

TEST(Family10hLists, ConfigRegistersAreWrittenIntoTheMsrs) {
    Core10h c(0x10, 2, 3, /*node=*/1);
    c.pci.set32(0, 0x19, 4, 0x1E0, 1u << 27 | 0x0A | 0x16u << 9);             // P0, NB DID 0
    c.pci.set32(0, 0x19, 4, 0x1E4, 0x0A);                                      // P1 not valid
    c.pci.set32(0, 0x19, 4, 0x1E8, 1u << 27 | 1u << 16 | 0x02 | 2u << 6);     // P2, NB DID 1
    c.pci.set32(0, 0x19, 4, 0x1F4, 0x28u << 7 | 0x20);
    c.msr.set(kDef0 + 2, 0x00000000, 0xFFFFFFFF);
    const auto list = c.build().buildList(PstateListType::ConfigRegisters);
    ASSERT_EQ(pstatesOf(list), (std::vector<int>{0, 2}));
    EXPECT_EQ(list[0], (PstateRecord{.fid = 0x0A, .vid = 0x16, .nbVid = 0x20, .pstate = 0}));
    EXPECT_EQ(list[1], (PstateRecord{.fid = 0x02, .did = 2, .nbDid = 1, .nbVid = 0x28, .pstate = 2}));
    EXPECT_EQ(c.msr.high(kDef0), kEnabled);
    EXPECT_EQ(c.msr.low(kDef0), 0x40002C0Au);
    EXPECT_EQ(c.msr.low(kDef0 + 2), 0x50400082u | 0x01BF0000u) << "reserved bits of the MSR kept";
    EXPECT_EQ(c.msr.regs.count(kDef0 + 1), 0u);

    Core10h f11(0x11, 3, 0);
    f11.pci.set32(0, 0x18, 4, 0x1E0, 1u << 27 | 0x0E);
    f11.pci.set32(0, 0x18, 3, 0xDC, 0x33u << 12);
    const auto list11 = f11.build().buildList(PstateListType::ConfigRegisters);
    ASSERT_EQ(list11.size(), 1u);
    EXPECT_EQ(list11[0].nbVid, 0x33) << "families after 10h take the NB VID from F3xDC";

    Core10h noPci;
    noPci.pci.set32(0, 0x18, 4, 0x1E0, 1u << 27);
    EXPECT_TRUE(noPci.build(true, /*withPci=*/false).buildList(PstateListType::ConfigRegisters).empty());
}

TEST(Family10hLists, P1WorkaroundDecidedAtConstruction) {
    struct Case {
        const char* what;
        int family, model, stepping;
        bool bit36;
        std::uint32_t f4x1e4;
        bool expected;
    };
    // P-state 1's MSR holds FID 06h, DID 0, VID 18h.
    const std::uint32_t p1 = 0x06 | 0x18u << 9;
    const Case cases[] = {
        {"11h model 3 stepping 0", 0x11, 3, 0, true, 0x07, false},
        {"11h model 3 stepping 1, FID differs", 0x11, 3, 1, true, p1 ^ 0x01, true},
        {"11h model 4 stepping 1, DID differs", 0x11, 4, 1, true, p1 ^ 0x40, true},
        {"11h model 5 stepping 0, VID differs", 0x11, 5, 0, true, p1 ^ 0x8000, true},
        {"11h model 3 stepping 1, fields agree", 0x11, 3, 1, true, p1 | 0xFFFF0000u, false},
        {"11h model 3 stepping 1, bit 36 clear", 0x11, 3, 1, false, p1 ^ 0x01, false},
        {"10h", 0x10, 3, 1, true, p1 ^ 0x01, false},
    };
    for (const auto& k : cases) {
        for (bool bit33 : {false, true}) {
            Core10h c(k.family, k.model, k.stepping);
            c.msr.set(0xC001001F, (k.bit36 ? 0x10u : 0u) | (bit33 ? 0x2u : 0u), 0x1234);
            c.msr.set(kDef0 + 1, kEnabled, p1);
            c.pci.set32(0, 0x18, 4, 0x1E4, k.f4x1e4);
            EXPECT_EQ(c.build().p1Workaround(), k.expected) << k.what;
            EXPECT_EQ(c.msr.high(0xC001001F) & 0x2u, bit33 ? 0x2u : 0u) << k.what << ": bit 33 put back";
        }
    }
}

TEST(Family10hLists, WriteDefinitionProtectsPstate1) {
    Core10h c(0x11, 3, 1);
    c.msr.set(0xC001001F, 0x10, 0x1234);
    c.msr.set(kDef0 + 1, 0, 0xFFFFFFFF);
    c.pci.set32(0, 0x18, 4, 0x1E4, 0xABCD);
    c.pci.set32(0, 0x18, 3, 0x64, 0x0F);
    auto& builder = c.build();
    ASSERT_TRUE(builder.p1Workaround());

    const PstateRecord p1{.fid = 1, .vid = 0x30, .did = 2, .nbDid = 1, .nbVid = 0x22, .pstate = 1};
    builder.writeDefinition(p1, true);
    const AccessLog expected = {
        "msr r C001001F", "msr w C001001F 00000012:00001234",  // open
        "pci r 18.3.64",  "pci w 18.3.64 = 0000000E",          // F3x64 bit 0 cleared
        "ext r 18.4.1E4",                                      // kept
        "msr r C001001F", "msr w C001001F 00000010:00001234",  // bit 33 as it was
        "msr r C0010065", "msr w C0010065 80000000:45FF6081",  // the definition
        "msr r C001001F", "msr w C001001F 00000012:00001234",
        "ext w 18.4.1E4 = 0000ABCD", "pci w 18.3.64 = 0000000F",
        "msr r C001001F", "msr w C001001F 00000010:00001234",
    };
    EXPECT_EQ(c.log, expected);

    c.log.clear();
    c.msr.set(kDef0, 0, 0xFFFFFFFF);
    PstateRecord p0 = p1;
    p0.pstate = 0;
    p0.nbDid = 0;
    builder.writeDefinition(p0, true);
    EXPECT_EQ(c.log, (AccessLog{"msr r C0010064", "msr w C0010064 80000000:45BF6081"}))
        << "P0 needs no protection; bits 24:23 and 21:16 of LOW are kept";

    c.log.clear();
    c.msr.set(kDef0 + 2, 0xFFFFFFFF, 0x12345678);
    builder.writeDefinition({.fid = 0x3F, .pstate = 2}, false);
    EXPECT_EQ(c.log, (AccessLog{"msr r C0010066", "msr w C0010066 7FFFFFFF:12345678"})) << "disabling keeps LOW";

    c.log.clear();
    builder.writeDefinition({.pstate = 8}, true);
    EXPECT_TRUE(c.log.empty()) << "no ninth definition MSR";
}

struct Core0Fh {
    explicit Core0Fh(int model = 0x6B) : sc(simCore(0x0F, model, 2, /*node=*/1)) {}
    Family0FhPstateListBuilder& build(bool withLinks = true) {
        auto regs = std::make_unique<Family0FhPstateRegisters>(*sc->platform, *sc->platform, &msr, sc->core,
                                                               sc->identity.get());
        registers = regs.get();
        builder = std::make_unique<Family0FhPstateListBuilder>(std::move(regs), &msr, sc->core, sc->identity.get(),
                                                               &pss, nullptr, withLinks ? &links : nullptr);
        return *builder;
    }
    // C001_0042h with a maximum FID, start FID and maximum VID.
    void fidVidStatus(std::uint32_t maxFid, std::uint32_t startFid, std::uint32_t maxVid) {
        msr.set(0xC0010042, maxVid << 16, maxFid << 16 | startFid << 8);
    }
    std::unique_ptr<test::SimCore> sc;
    FakeMsr msr;
    FakePackageSource pss;
    FakeLinks links;
    Family0FhPstateRegisters* registers = nullptr;
    std::unique_ptr<Family0FhPstateListBuilder> builder;
};

TEST(Family0FhLists, PssPackageSetsVidsAndTransitionParameters) {
    // Control: FID 0Eh, five-bit VID 0Ah, VST 3, MVS 1, PLL 2 (400), bit 27, RVO 1, IRT 2.
    const std::uint32_t c1 = 0x0E | 0x0Au << 6 | 3u << 11 | 1u << 18 | 2u << 20 | 1u << 27 | 1u << 28 | 2u << 30;
    const std::uint32_t s1 = 0x2Au << 6;  // six-bit VID 2Ah, bits 31:29 clear
    // Second entry: bit 27 clear; last entry's parameters VST 7, MVS 2, PLL 5 (1000), RVO 3, IRT 1.
    const std::uint32_t c2 = 0x0A | 0x0Cu << 6 | 7u << 11 | 2u << 18 | 5u << 20 | 3u << 28 | 1u << 30;
    const std::uint32_t c3 = 0x0B | 0x0Du << 6 | 1u << 27;  // odd FID
    const std::uint32_t s3 = 0x20000000u | 0x2Bu << 6;       // bit 29 set: status VID not trusted
    const std::vector<PssEntry> entries = {
        {2200, 1, 2, 3, c1, s1}, {1900, 4, 5, 6, c3, s3}, {1800, 7, 8, 9, c2, s1}};

    struct Case {
        const char* what;
        int model;
        std::vector<int> vids;
        std::string diagnostics;
    };
    const Case cases[] = {
        {"newer encoding", 0x6B, {0x2A, 0x0D, 0x0C}, ""},
        {"older encoding", 0x14, {0x0A, 0x0D, 0x0C}, "PSS package frequency does not match P-state register.\n"},
    };
    for (const auto& k : cases) {
        Core0Fh core(k.model);
        core.pss.entries = entries;
        auto& builder = core.build();
        CaptureStderr();
        const auto list = builder.buildList(PstateListType::AcpiPss);
        EXPECT_EQ(GetCapturedStderr(), k.diagnostics) << k.what;
        ASSERT_EQ(list.size(), 3u) << k.what;
        EXPECT_EQ(fidsOf(list), (std::vector<int>{0x0E, 0x0B, 0x0A})) << k.what;
        std::vector<int> vids;
        for (const auto& r : list) vids.push_back(r.vid);
        EXPECT_EQ(vids, k.vids) << k.what;
        EXPECT_EQ(list[2], (PstateRecord{.fid = 0x0A, .vid = 0x0C, .powerMw = 7, .latencyUs = 8,
                                         .busMasterLatencyUs = 9, .acpiControl = c2, .acpiStatus = s1}));
        EXPECT_EQ(core.registers->transitionParameters(),
                  (TransitionParameters{.vst = 7, .rvo = 3, .irt = 1, .pllLockTime = 1000, .mvs = 2}))
            << "the last entry's values stay";
    }

    Core0Fh failing;
    failing.pss.result = -1;
    auto& builder = failing.build();
    CaptureStderr();
    EXPECT_TRUE(builder.buildList(PstateListType::AcpiPss).empty());
    EXPECT_EQ(GetCapturedStderr(), "Failed opening PSS class object.\n");
    EXPECT_EQ(failing.registers->transitionParameters(), TransitionParameters{});
}

TEST(Family0FhLists, SynthesizedFromMaximumFidAndLinkSpeed) {
    struct Case {
        const char* what;
        int model;
        std::uint32_t maxFid, startFid;
        bool withLinks;
        int linkMhz;
        std::vector<int> fids;
    };
    const Case cases[] = {
        {"1000 MHz link: floor 1800, then the link's FID", 0x6B, 0x0E, 0x02, true, 1000, {0x0E, 0x0C, 0x0A, 0x02}},
        {"maximum FID 42 or more: the start FID leads", 0x6B, 0x2A, 0x0E, true, 1000, {0x0E, 0x0C, 0x0A, 0x02}},
        {"maximum FID 63", 0x6B, 0x3F, 0x0C, true, 1000, {0x0C, 0x0A, 0x02}},
        {"no link found: 1600 MHz stays the minimum", 0x6B, 0x10, 0x02, true, 0, {0x10, 0x0E, 0x0C, 0x0A, 0x08}},
        {"no link map", 0x6B, 0x10, 0x02, false, 0, {0x10, 0x0E, 0x0C, 0x0A, 0x08}},
        {"at most six steps, then the link's FID", 0x6B, 0x1A, 0x02, true, 2000,
         {0x1A, 0x18, 0x16, 0x14, 0x12, 0x10, 0x0C}},
        {"maximum below the link speed", 0x6B, 0x08, 0x02, true, 2000, {}},
        {"link slower than FID 0", 0x6B, 0x0A, 0x02, true, 200, {0x0A, 0x08, 0x00}},
        {"odd maximum FID on the older encoding", 0x14, 0x0B, 0x02, true, 1000, {}},
    };
    for (const auto& k : cases) {
        Core0Fh core(k.model);
        core.fidVidStatus(k.maxFid, k.startFid, 0x10);
        core.links.mhz = k.linkMhz;
        const auto list = core.build(k.withLinks).buildList(PstateListType::Synthesized);
        EXPECT_EQ(fidsOf(list), k.fids) << k.what;
        for (const auto& r : list) {
            EXPECT_EQ(r, (PstateRecord{.fid = r.fid, .vid = 0x12})) << k.what << ": maximum VID + 2, all else 0";
        }
        if (k.withLinks) {
            EXPECT_EQ(core.links.asked, std::vector<int>{1}) << "asked for the core's node";
        }
    }
}

TEST(PstateLists, TypesAFamilyDoesNotHave) {
    const std::string invalid = "Invalid P-state list type specified.\n";
    Core10h c10;
    auto& b10 = c10.build();
    Core0Fh c0f;
    auto& b0f = c0f.build();
    const std::pair<PstateListBuilder*, PstateListType> cases[] = {
        {&b10, PstateListType::Synthesized},
        {&b10, static_cast<PstateListType>(0)},
        {&b0f, PstateListType::PstateMsrs},
        {&b0f, PstateListType::ConfigRegisters},
        {&b0f, static_cast<PstateListType>(6)},
    };
    for (const auto& [builder, type] : cases) {
        CaptureStderr();
        EXPECT_TRUE(builder->buildList(type).empty());
        EXPECT_EQ(GetCapturedStderr(), invalid) << static_cast<int>(type);
    }
}

} // namespace
} // namespace kestrune
