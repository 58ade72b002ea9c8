#include "cpu/PlatformStartup.h"
#include "cpu/ProcessorModel.h"
#include "hw/HardwareAccessError.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

class RecordingMessages final : public UserMessages {
public:
    std::vector<std::string> shown;
    void critical(const std::string& text) override { shown.push_back(text); }
};

// Two family 0Fh cores whose OS numbering is the reverse of their APIC order;
// `lacking` lists the APIC ids whose cores cannot change P-states. Of another
// maker: the support check looks at the capability bits, not at the vendor.
std::string desktopMachine(const std::vector<int>& lacking) {
    auto cpu = [&](int apic) {
        for (int l : lacking) {
            if (l == apic) return std::string(R"(, "cpu": {"pstateTransitions": false})");
        }
        return std::string();
    };
    return R"({"cpu": {"vendor": "TenebrisCore", "family": "0x0F", "model": "0x43"}, "nodes": [{"cores": 2}],
               "processors": [{"os": 0, "apic": 1, "node": 0)" +
           cpu(1) + R"(}, {"os": 1, "apic": 0, "node": 0)" + cpu(0) + "}]}";
}

struct SupportCase {
    const char* what;
    std::vector<int> lacking;
    std::vector<std::string> messages;
};

TEST(PlatformStartup, SupportCheckNamesCoresByApicPosition) {
    const std::string line1 = "ERROR: CPU1 is a desktop part and does not support P-state transitioning.";
    const std::string line0 = "ERROR: CPU0 is a desktop part and does not support P-state transitioning.";
    const SupportCase cases[] = {
        {"only the second core in APIC order (OS processor 0)", {1}, {line1}},
        {"both cores: two lines, no break after the last", {0, 1}, {line0 + "\n" + line1}},
    };
    for (const auto& c : cases) {
        auto sim = test::simFromJson(desktopMachine(c.lacking));
        RecordingMessages messages;
        PlatformObjects objects;
        EXPECT_FALSE(initialisePlatform(*sim, messages, objects)) << c.what;
        EXPECT_EQ(messages.shown, c.messages) << c.what;

        // Stopped before anything that samples, reads firmware or touches P-states.
        ASSERT_TRUE(objects.model) << c.what;
        for (const CoreInfo& core : objects.model->topology().cores) {
            EXPECT_EQ(objects.hardware->utilizationOf(&core), nullptr) << c.what;
            EXPECT_EQ(objects.model->acpiReader(&core), nullptr) << c.what;
            EXPECT_EQ(objects.model->builder(&core), nullptr) << c.what;
        }
        EXPECT_EQ(objects.model->powerSchemes(), nullptr) << c.what;

        const auto callsBefore = sim->hardware().controlCallCount();
        teardownPlatform(objects);
        EXPECT_EQ(sim->hardware().controlCallCount(), callsBefore) << c.what << ": the teardown touched the hardware";
        EXPECT_FALSE(objects.model);
        EXPECT_FALSE(objects.topology);
    }
}

TEST(PlatformStartup, EveryCoreCapableGoesOnToTheLists) {
    auto sim = test::simFromJson(desktopMachine({}));
    RecordingMessages messages;
    PlatformObjects objects;
    EXPECT_TRUE(initialisePlatform(*sim, messages, objects));
    EXPECT_TRUE(messages.shown.empty());
    const ProcessorModel& model = *objects.model;
    for (const CoreInfo& core : model.topology().cores) {
        EXPECT_NE(objects.hardware->utilizationOf(&core), nullptr) << "core " << core.apicId;
        EXPECT_NE(model.builder(&core), nullptr) << "core " << core.apicId;
    }
    EXPECT_EQ(model.topology().cores.size(), 2u);
    EXPECT_EQ(model.processorFamily(), 0x0F);
}

TEST(PlatformStartup, MissingToolsDeviceThrowsTheDriverMessage) {
    auto sim = test::simFromJson(R"({"faults": {"deviceAbsent": true}, "nodes": [{"cores": 1}],
                                     "processors": [{"os": 0, "apic": 0, "node": 0}]})");
    RecordingMessages messages;
    PlatformObjects objects;
    try {
        initialisePlatform(*sim, messages, objects);
        FAIL() << "started without a tools device";
    } catch (const HardwareAccessError& e) {
        EXPECT_STREQ(e.what(), "ORV Tools Driver failed to load.");
    }
    teardownPlatform(objects);
}

TEST(ProcessorModel, CoresByRowAndColumn) {
    auto sim = test::simBuiltin("orv-f10-server");
    const auto topology = ProcessorTopology::discover(*sim);
    HardwarePlatform hardware(*topology, *sim);
    ProcessorModel model(hardware);
    // Node 1, third core: APIC id 6, which the OS numbers 5.
    EXPECT_EQ(model.coreAt(1, 2), 5);
    EXPECT_EQ(model.findCore(5)->apicId, 6);
    EXPECT_EQ(model.coreAt(2, 0), -1);
    EXPECT_EQ(model.coreAt(0, 4), -1);
    EXPECT_EQ(model.findCore(8), nullptr);
    // No per-core objects: every query gives its neutral answer.
    const CoreInfo* core = model.findCore(0);
    EXPECT_EQ(model.currentPstate(core), PstateRecord{});
    EXPECT_EQ(model.frequencyMhz(core, {}), 0);
    EXPECT_EQ(model.familyOf(core), -1);
    EXPECT_FALSE(model.brandString(core).has_value());
    EXPECT_TRUE(model.pstateList(core).empty());
    EXPECT_FALSE(model.nodeF3xA0Bit8(0));
    EXPECT_EQ(model.utilization(core), -1);
    EXPECT_FALSE(model.setPstateList(core, PstateListType::AcpiPss));
}

} // namespace
} // namespace kestrune

namespace kestrune {
namespace {

// A widget asking for an empty slot gets no core; every query must then give
// its neutral answer, also when the maps hold other cores.
TEST(ProcessorModel, QueriesForNoCoreGiveNeutralAnswers) {
    auto sim = test::simBuiltin("orv-f10-hidden");
    RecordingMessages messages;
    PlatformObjects objects;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(initialisePlatform(*sim, messages, objects));
    testing::internal::GetCapturedStderr();
    ProcessorModel& model = *objects.model;
    const CoreInfo* none = model.findCore(model.coreAt(0, 3));
    ASSERT_EQ(none, nullptr) << "the hidden core's slot";
    EXPECT_EQ(model.currentPstate(none), PstateRecord{});
    EXPECT_EQ(model.frequencyMhz(none, {}), 0);
    EXPECT_EQ(model.coreVoltage(none, {}), 0.0f);
    EXPECT_EQ(model.nbVoltageOfCore(none), 0.0f);
    EXPECT_EQ(model.memClockMhz(none), 0);
    EXPECT_EQ(model.familyOf(none), -1);
    EXPECT_FALSE(model.brandString(none).has_value());
    EXPECT_TRUE(model.pstateList(none).empty());
    EXPECT_EQ(model.utilization(none), -1);
    EXPECT_FALSE(model.setPstateList(none, PstateListType::AcpiPss));
    EXPECT_NE(model.frequencyMhz(model.findCore(0), model.currentPstate(model.findCore(0))), 0);
}

// A machine file of 64 processors starts, and each core's load is its own: processor
// i is i percent busy, so a mask that wrapped at 32 would show another core's load.
TEST(PlatformStartup, SixtyFourProcessorsStartEachWithItsOwnLoad) {
    std::string json = R"({"cpu": {"family": "0x10", "brand": "Many"}, "nodes": [)";
    for (int n = 0; n < 8; ++n) json += (n ? "," : "") + std::string(R"({"cores": 8})");
    json += R"(], "processors": [)";
    for (int i = 0; i < 64; ++i) {
        json += (i ? "," : "") + std::string(R"({"os": )") + std::to_string(i) + R"(, "apic": )" + std::to_string(i) +
                R"(, "node": )" + std::to_string(i / 8) + R"(, "load": {"kind": "constant", "percent": )" +
                std::to_string(i) + "}}";
    }
    json += "]}";
    const auto clock = std::make_shared<sim::ManualClock>();
    auto sim = test::simFromJson(json, clock);
    RecordingMessages messages;
    PlatformObjects objects;
    testing::internal::CaptureStderr();  // no _PSS: one line per core
    ASSERT_TRUE(initialisePlatform(*sim, messages, objects));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(objects.topology->cores.size(), 64u);
    ASSERT_EQ(objects.topology->nodes.size(), 8u);

    clock->advance(10'000'000);
    ProcessorModel& model = *objects.model;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(model.utilization(model.findCore(i)), i) << "processor " << i;
}

} // namespace
} // namespace kestrune
