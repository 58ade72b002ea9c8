// Every built-in machine: what it is, and that the program's start-up finds on
// it what docs/machines.md says the machine exercises.
#include "SimTestSupport.h"
#include "cpu/Family0FhPstateRegisters.h"
#include "cpu/Family10hPstateListBuilder.h"
#include "cpu/Family10hPstateRegisters.h"
#include "cpu/PCI_gen.h"
#include "cpu/PlatformStartup.h"
#include "hw/DriverMsrAccess.h"
#include "hw/DriverPciConfigAccess.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrune {
namespace {

struct Facts {
    const char* name;
    int family;
    int processors;
    int nodes;
    bool northBridges;
};

const Facts kFacts[] = {
    {"orv-f0f-desktop", 0x0F, 2, 1, true},       {"orv-f0f-dual", 0x0F, 2, 1, true},
    {"orv-f0f-synth", 0x0F, 2, 1, true},         {"orv-f10-a0bit8", 0x10, 2, 1, true},
    {"orv-f10-boost", 0x10, 6, 1, true},         {"orv-f10-hidden", 0x10, 3, 1, true},
    {"orv-f10-msrs-disabled", 0x10, 2, 1, true}, {"orv-f10-noecam", 0x10, 2, 1, true},
    {"orv-f10-nopss", 0x10, 2, 1, true},         {"orv-f10-pss-disabled", 0x10, 2, 1, true},
    {"orv-f10-pss-mismatch", 0x10, 2, 1, true},  {"orv-f10-quad", 0x10, 4, 1, true},
    {"orv-f10-server", 0x10, 8, 2, true},        {"orv-f11-dual", 0x11, 2, 1, true},
    {"orv-f11-p1fix", 0x11, 2, 1, true},         {"tenebris-f06", 6, 2, 1, false},
    {"tenebris-f10", 0x10, 4, 1, true},          {"orv-f10-48", 0x10, 48, 8, true},
};

TEST(BuiltinMachines, BasicFactsAndNorthBridges) {
    std::set<std::string> described;
    for (const auto& f : kFacts) {
        SCOPED_TRACE(f.name);
        described.insert(f.name);
        auto sim = test::simBuiltin(f.name);
        const auto& m = sim->machine();
        EXPECT_EQ(m.processors.front().cpu.family, f.family);
        EXPECT_EQ(static_cast<int>(m.processors.size()), f.processors);
        ASSERT_EQ(static_cast<int>(m.nodes.size()), f.nodes);
        DriverPciConfigAccess pci(*sim);
        for (int n = 0; n < f.nodes; ++n) {
            for (std::uint8_t function = 0; function < 5; ++function) {
                std::uint32_t id = 0;
                const bool present = pci.read(0, static_cast<std::uint8_t>(0x18 + n), function, 0, id);
                EXPECT_EQ(present, f.northBridges) << "node " << n << " function " << int{function};
                if (present) {
                    EXPECT_EQ(id & 0xFFFF, 0x1022u) << "node " << n << " function " << int{function};
                }
            }
        }
    }
    const auto names = sim::builtinMachineNames();
    EXPECT_EQ(described, std::set<std::string>(names.begin(), names.end())) << "every built-in machine is listed here";
}

class NoMessages final : public UserMessages {
public:
    std::vector<std::string> shown;
    void critical(const std::string& text) override { shown.push_back(text); }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

const std::string kNoPss = "Failed opening PSS class object.";
const std::string kDisabled = "PSS package refrences disabled P-state register.";
const std::string kMismatch = "PSS package frequency does not match P-state register.";

struct StartCase {
    const char* name;
    std::vector<int> firstCoreMhz;       // the first core's P-state list
    std::vector<std::string> diagnostics;
};

// Start-up on each machine whose processor is supported, on a clock that stands still.
TEST(BuiltinMachines, StartUpFindsWhatEachMachineIsFor) {
    const StartCase cases[] = {
        {"orv-f0f-dual", {2400, 2200, 2000, 1800, 1000}, {}},
        {"orv-f0f-synth", {2200, 2000, 1800, 1000}, {kNoPss, kNoPss}},
        {"orv-f10-a0bit8", {2600, 2100, 1600, 800}, {kNoPss, kNoPss}},
        {"orv-f10-boost", {3200, 2600, 2200, 800}, {}},
        {"orv-f10-hidden", {2600, 2100, 1600, 800}, {kNoPss, kNoPss, kNoPss}},
        {"orv-f10-msrs-disabled", {2600, 2000, 800}, {kNoPss, kNoPss}},
        {"orv-f10-noecam", {2300, 1800, 800}, {kNoPss, kNoPss}},
        {"orv-f10-nopss", {2300, 1800, 800}, {kNoPss, kNoPss}},
        {"orv-f10-pss-disabled", {2300, 1800, 800}, {kDisabled, kDisabled}},
        {"orv-f10-pss-mismatch", {2300, 1800, 800}, {kMismatch, kMismatch}},
        {"orv-f10-quad", {2500, 2000, 1600, 1200, 800}, {}},
        {"orv-f10-server", {2700, 2200, 1700, 800}, {}},
        {"orv-f11-dual", {2200, 1100, 550}, {}},
        {"orv-f11-p1fix", {2300, 1150, 575}, {}},
        {"tenebris-f10", {2700, 2000, 800}, {}},
        {"orv-f10-48", {2200, 1700, 1300, 800}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = test::simBuiltin(c.name);
        NoMessages messages;
        PlatformObjects objects;
        testing::internal::CaptureStderr();
        const bool started = initialisePlatform(*sim, messages, objects);
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started);
        EXPECT_EQ(lines(errors), c.diagnostics);
        ProcessorModel& model = *objects.model;
        const CoreInfo* first = &objects.topology->cores.front();
        std::vector<int> mhz;
        for (const PstateRecord& r : model.pstateList(first)) mhz.push_back(model.frequencyMhz(first, r));
        EXPECT_EQ(mhz, c.firstCoreMhz);
        for (const CoreInfo& core : objects.topology->cores) {
            EXPECT_EQ(model.pstateList(&core).size(), c.firstCoreMhz.size()) << "core " << core.apicId;
        }
        EXPECT_EQ(model.boostStates(0), c.name == std::string("orv-f10-boost") ? 1 : 0);
    }
}

// The six-core machine with one boost state: the firmware's _PSS counts software
// P-states, the definition registers hardware ones, and the program agrees with
// the registers in every state, read either way.
TEST(BuiltinMachines, BoostMachineReadsEveryStateRight) {
    auto clock = std::make_shared<sim::ManualClock>();
    auto sim = test::simBuiltin("orv-f10-boost", clock);
    NoMessages messages;
    PlatformObjects objects;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(initialisePlatform(*sim, messages, objects));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the _PSS matches its definitions";
    ProcessorModel& model = *objects.model;
    const CoreInfo* first = &objects.topology->cores.front();  // fully busy
    const std::vector<PstateRecord> list = model.pstateList(first);
    ASSERT_EQ(list.size(), 4u);
    auto& regs = static_cast<Family10hPstateRegisters&>(model.builder(first)->registers());
    EXPECT_EQ(regs.boostStates(), 1);

    struct Seen {
        int pstate;
        int mhz;
        float volts;
        bool operator==(const Seen&) const = default;
    };
    const auto current = [&](bool throughStatus) {
        regs.setUsePstateMsrs(throughStatus);
        const PstateRecord r = model.currentPstate(first);
        return Seen{r.pstate, model.frequencyMhz(first, r), model.coreVoltage(first, r)};
    };
    for (std::size_t software = 0; software < list.size(); ++software) {
        SCOPED_TRACE("software P" + std::to_string(software));
        const PstateRecord& entry = list[software];
        EXPECT_EQ(entry.acpiControl, software);
        EXPECT_EQ(entry.pstate, software + 1) << "the definition after the boost state";
        regs.setUsePstateMsrs(true);
        ASSERT_TRUE(regs.goToOperatingPoint(entry, false));
        EXPECT_EQ(sim->hardware().readMsr(0, 0xC0010063), software) << "the status register counts software P-states";
        const Seen expected{entry.pstate, model.frequencyMhz(first, entry), model.coreVoltage(first, entry)};
        EXPECT_EQ(current(true), expected);
        EXPECT_EQ(current(false), expected);
    }
    const int mhzP0 = model.frequencyMhz(first, list[0]);
    EXPECT_EQ(mhzP0, 3200);

    // The governor takes the fully busy core into its boost state at its next tick.
    clock->advance(100 * 10000);
    EXPECT_EQ(current(false), (Seen{0, 3600, 1.375f})) << "C001_0071h names the boost state";
    EXPECT_EQ(current(true), (Seen{1, mhzP0, model.coreVoltage(first, list[0])}))
        << "the status register can only name software P0";
}

// What particular machines show beyond their lists.
TEST(BuiltinMachines, ParticularsAfterStartUp) {
    const auto start = [](const char* name, std::unique_ptr<sim::SimPlatform>& sim, PlatformObjects& objects) {
        sim = test::simBuiltin(name);
        NoMessages messages;
        testing::internal::CaptureStderr();
        const bool started = initialisePlatform(*sim, messages, objects);
        testing::internal::GetCapturedStderr();
        return started;
    };
    const auto msr = [](sim::SimPlatform& sim, int processor, std::uint32_t number) {
        return sim.hardware().readMsr(processor, number).value_or(0xBAD);
    };
    const auto pci = [](sim::SimPlatform& sim, int device, int function, std::uint16_t reg) {
        return sim.hardware().readPci(0, device, function, reg, 4).value_or(0xBAD);
    };
    std::unique_ptr<sim::SimPlatform> sim;

    {
        PlatformObjects o;
        ASSERT_TRUE(start("orv-f10-server", sim, o));
        ASSERT_TRUE(o.model->linkMap());
        EXPECT_EQ(o.model->linkMap()->maxLinkFrequencyMhz(0), 2000);
        EXPECT_EQ(o.model->linkMap()->maxLinkFrequencyMhz(1), 2200) << "the faster of node 1's two links";
        EXPECT_EQ(o.pci->extendedMethod(), 1) << "ECAM at the MCFG's base";
    }
    {
        // Two nodes of six in each of four packages: CPUID counts twelve cores, so the
        // program groups them by package, and each of the eight north bridges tells
        // its node's place in the package (F3xE8 bit 29 and bits 31:30).
        PlatformObjects o;
        ASSERT_TRUE(start("orv-f10-48", sim, o));
        ASSERT_EQ(o.topology->cores.size(), 48u);
        ASSERT_EQ(o.topology->nodes.size(), 4u);
        for (const NodeInfo& node : o.topology->nodes) EXPECT_EQ(node.coreCount, 12) << "node " << node.nodeIndex;
        for (int n = 0; n < 8; ++n) {
            EXPECT_EQ(pci(*sim, 0x18 + n, 3, 0xE8) >> 29, n % 2 == 0 ? 1u : 3u) << "node " << n;
        }
        EXPECT_EQ(o.model->linkMap()->maxLinkFrequencyMhz(3), 2400);
    }
    {
        PlatformObjects o;
        ASSERT_TRUE(start("orv-f0f-synth", sim, o));
        EXPECT_EQ(o.model->linkMap()->maxLinkFrequencyMhz(0), 1000);
    }
    {
        PlatformObjects o;
        ASSERT_TRUE(start("orv-f0f-dual", sim, o));
        const PstateListBuilder* first = o.model->builder(&o.topology->cores.front());
        ASSERT_TRUE(first);
        auto& regs = static_cast<Family0FhPstateRegisters&>(first->registers());
        EXPECT_EQ(regs.transitionParameters(), (TransitionParameters{.vst = 3, .rvo = 1, .irt = 3, .pllLockTime = 400,
                                                                     .mvs = 0}))
            << "from the _PSS control values";
    }
    {
        PlatformObjects o;
        ASSERT_TRUE(start("orv-f10-msrs-disabled", sim, o));
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(msr(*sim, p, 0xC0010066), 0x8000000000000000u | 1u << 22 | 0x26u << 25 | 0x28u << 9 | 1u << 6)
                << "F4x1E8h written into P-state 2 of processor " << p;
        }
    }
    {
        PlatformObjects o;
        ASSERT_TRUE(start("orv-f10-noecam", sim, o));
        ASSERT_TRUE(o.pci->ext());
        EXPECT_EQ(o.pci->extendedMethod(), 0) << "the configuration ports";
        for (int p = 0; p < 2; ++p) EXPECT_NE(msr(*sim, p, 0xC001001F) & std::uint64_t{1} << 46, 0u);
    }
    {
        PlatformObjects o;
        ASSERT_TRUE(start("tenebris-f10", sim, o));
        EXPECT_FALSE(o.pci->ext()) << "neither ECAM nor the ports for another maker without an MCFG";
    }
    {
        PlatformObjects o;
        ASSERT_TRUE(start("orv-f10-a0bit8", sim, o));
        EXPECT_TRUE(o.model->nodeF3xA0Bit8(0));
    }
    {
        PlatformObjects o;
        ASSERT_TRUE(start("orv-f11-dual", sim, o));
        const CoreInfo* first = &o.topology->cores.front();
        EXPECT_EQ(o.model->memClockMhz(first), 333);
        EXPECT_FLOAT_EQ(o.model->nbVoltageOfCore(first), 1.0f);
        EXPECT_FALSE(static_cast<const Family10hPstateListBuilder&>(*o.model->builder(first)).p1Workaround())
            << "bit 36 of C001_001Fh is clear";
    }
    {
        PlatformObjects o;
        ASSERT_TRUE(start("orv-f11-p1fix", sim, o));
        const CoreInfo* first = &o.topology->cores.front();
        EXPECT_TRUE(static_cast<const Family10hPstateListBuilder&>(*o.model->builder(first)).p1Workaround());
        // Rewriting P-state 1 went through the protection sequence and put everything back.
        EXPECT_EQ(pci(*sim, 0x18, 4, 0x1E4), 0x08005A4Eu);
        EXPECT_EQ(pci(*sim, 0x18, 3, 0x64), 1u);
        EXPECT_EQ(msr(*sim, 0, 0xC001001F), std::uint64_t{1} << 36) << "bit 33 cleared again";
    }
    for (const char* refused : {"orv-f0f-desktop", "tenebris-f06"}) {
        PlatformObjects o;
        EXPECT_FALSE(start(refused, sim, o)) << refused;
        teardownPlatform(o);
    }
}

} // namespace
} // namespace kestrune
