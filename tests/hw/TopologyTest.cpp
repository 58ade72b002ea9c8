#include "cpu/CoreIdentity.h"
#include "hw/CpuidAccess.h"
#include "hw/ProcessorTopology.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace kestrune {
namespace {

// A machine with the given (os, apic, node) processors and cores per node.
std::string machineJson(const std::vector<int>& nodeCores, const std::vector<std::array<int, 3>>& processors) {
    std::string json = R"({"cpu": {"family": "0x10"}, "nodes": [)";
    for (std::size_t i = 0; i < nodeCores.size(); ++i) {
        json += (i ? "," : "") + std::string(R"({"cores": )") + std::to_string(nodeCores[i]) + "}";
    }
    json += R"(], "processors": [)";
    for (std::size_t i = 0; i < processors.size(); ++i) {
        const auto& p = processors[i];
        json += (i ? "," : "") + std::string(R"({"os": )") + std::to_string(p[0]) + R"(, "apic": )" +
                std::to_string(p[1]) + R"(, "node": )" + std::to_string(p[2]) + "}";
    }
    return json + "]}";
}

struct Expected {
    int os, apic, coreInNode, node;
};

void expectCores(const ProcessorTopology& t, const std::vector<Expected>& expected) {
    ASSERT_EQ(t.cores.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const CoreInfo& c = t.cores[i];
        EXPECT_EQ(c.osProcessorIndex, expected[i].os) << "core " << i;
        EXPECT_EQ(c.apicId, expected[i].apic) << "core " << i;
        EXPECT_EQ(c.coreInNode, expected[i].coreInNode) << "core " << i;
        ASSERT_NE(c.node, nullptr) << "core " << i;
        EXPECT_EQ(c.node->nodeIndex, expected[i].node) << "core " << i;
        EXPECT_EQ(c.node->cores[static_cast<std::size_t>(c.coreInNode)], &c) << "core " << i;
    }
}

TEST(ProcessorTopology, SingleCore) {
    auto sim = test::simFromJson(machineJson({1}, {{0, 0, 0}}));
    const auto t = ProcessorTopology::discover(*sim);
    EXPECT_EQ(t->nodeCount, 1);
    EXPECT_EQ(t->processorCount, 1);
    EXPECT_EQ(t->nodes[0].coreCount, 1);
    EXPECT_TRUE(t->allCoresVisible);
    expectCores(*t, {{0, 0, 0, 0}});
}

TEST(ProcessorTopology, DualCoreSortedByApicId) {
    auto sim = test::simFromJson(machineJson({2}, {{0, 1, 0}, {1, 0, 0}}));
    const auto t = ProcessorTopology::discover(*sim);
    EXPECT_EQ(t->nodeCount, 1);
    EXPECT_EQ(t->nodes[0].coreCount, 2);
    EXPECT_TRUE(t->allCoresVisible);
    expectCores(*t, {{1, 0, 0, 0}, {0, 1, 1, 0}});
}

TEST(ProcessorTopology, HiddenCoreIsNoticed) {
    auto sim = test::simFromJson(machineJson({2}, {{0, 0, 0}}));
    const auto t = ProcessorTopology::discover(*sim);
    EXPECT_EQ(t->nodeCount, 1);
    EXPECT_EQ(t->nodes[0].coreCount, 1);
    EXPECT_EQ(t->nodes[0].cores.size(), 2u) << "slots are sized by what CPUID reports";
    EXPECT_EQ(t->nodes[0].cores[1], nullptr);
    EXPECT_FALSE(t->allCoresVisible);
}

TEST(ProcessorTopology, TwoPackagesOutOfApicOrder) {
    // OS processors 0 and 2 are the first package.
    auto sim = test::simFromJson(machineJson({2, 2}, {{0, 0, 0}, {1, 2, 1}, {2, 1, 0}, {3, 3, 1}}));
    const platform::AffinityMask before = sim->processAffinityMask();
    const auto t = ProcessorTopology::discover(*sim);
    EXPECT_EQ(t->nodeCount, 2);
    expectCores(*t, {{0, 0, 0, 0}, {2, 1, 1, 0}, {1, 2, 0, 1}, {3, 3, 1, 1}});
    EXPECT_EQ(sim->processAffinityMask(), before);
    EXPECT_EQ(before, 0xFu);
}

TEST(ProcessorTopology, RestoresARestrictedProcessMask) {
    auto sim = test::simBuiltin("orv-f10-server");
    ASSERT_TRUE(sim->setProcessAffinityMask(0x5A));
    const auto t = ProcessorTopology::discover(*sim);
    EXPECT_EQ(sim->processAffinityMask(), 0x5Au);
    EXPECT_EQ(t->nodeCount, 2);
    EXPECT_EQ(t->cores[4].apicId, 4);
    EXPECT_EQ(t->cores[4].osProcessorIndex, 1);
}

TEST(Pinning, CpuidRunsOnItsCoreAndEndsOnTheProcessMask) {
    auto sim = test::simBuiltin("orv-f10-quad");
    NativeCpuidAccess cpuid(*sim, 3);
    CpuidResult regs{};
    cpuid.cpuid(1, regs, false);
    EXPECT_EQ(sim->lastCpuidThreadMask(), 0x8u);
    EXPECT_EQ(regs[1] >> 24, 3u) << "answered by processor 3";
    EXPECT_EQ(sim->threadAffinityMask(), sim->processAffinityMask());

    // A caller's own pinning is lost: the thread returns to the process mask.
    pinCurrentThread(*sim, 0x2);
    cpuid.cpuid(1, regs, false);
    EXPECT_EQ(sim->threadAffinityMask(), 0xFu);
}

TEST(Pinning, NoPinLeavesTheThreadAlone) {
    auto sim = test::simBuiltin("orv-f10-quad");
    EXPECT_EQ(pinCurrentThread(*sim, 0x4), 0xFu) << "returns the previous mask";
    NativeCpuidAccess cpuid(*sim, 0);
    CpuidResult regs{};
    cpuid.cpuid(1, regs, true);
    EXPECT_EQ(sim->lastCpuidThreadMask(), 0x4u);
    EXPECT_EQ(regs[1] >> 24, 2u);
    EXPECT_EQ(sim->threadAffinityMask(), 0x4u);
}

TEST(Pinning, LeafZeroVendorOrder) {
    auto sim = test::simBuiltin("orv-f10-quad");
    NativeCpuidAccess cpuid(*sim, 1);
    CpuidResult r{};
    cpuid.cpuid(0, r, false);
    char vendor[13] = {};
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    EXPECT_STREQ(vendor, "AuthenticORV");
}

struct SupportCase {
    const char* machine;
    bool supported;
};

TEST(SupportTest, BuiltinMachines) {
    const SupportCase cases[] = {
        {"orv-f0f-dual", true},   {"orv-f0f-desktop", true}, {"orv-f10-quad", true}, {"orv-f10-server", true},
        {"orv-f10-hidden", true}, {"orv-f11-dual", true},    {"tenebris-f06", false},
    };
    for (const auto& c : cases) {
        auto sim = test::simBuiltin(c.machine);
        EXPECT_EQ(isProcessorSupported(*sim), c.supported) << c.machine;
        EXPECT_EQ(sim->threadAffinityMask(), sim->processAffinityMask()) << c.machine;
    }
}

} // namespace
} // namespace kestrune

namespace kestrune {
namespace {

// A machine on which the process may not run on OS processor 1.
class RestrictedSim final : public sim::SimPlatform {
public:
    using SimPlatform::SimPlatform;
    bool setProcessAffinityMask(platform::AffinityMask mask) override {
        return (mask & 0x2) == 0 && SimPlatform::setProcessAffinityMask(mask);
    }
};

TEST(ProcessorTopology, AProcessorItCannotRunOnIsLeftOut) {
    RestrictedSim sim(sim::loadBuiltinMachine("orv-f10-quad"), std::make_shared<sim::ManualClock>());
    ASSERT_TRUE(sim.setProcessAffinityMask(0xD));
    const auto t = ProcessorTopology::discover(sim);
    EXPECT_EQ(t->processorCount, 3);
    ASSERT_EQ(t->cores.size(), 3u);
    for (const CoreInfo& core : t->cores) {
        EXPECT_NE(core.osProcessorIndex, 1);
        EXPECT_EQ(core.apicId, core.osProcessorIndex) << "each record was read on its own processor";
    }
    EXPECT_FALSE(t->allCoresVisible) << "CPUID reports four cores for the node";
    EXPECT_EQ(sim.processAffinityMask(), 0xDu);
}

} // namespace
} // namespace kestrune
