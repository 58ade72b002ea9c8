#include "history/HistoryRecording.h"

#include "cpu/PlatformStartup.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using std::chrono::milliseconds;

// Two cores that hold still at known loads: core 0 in P0 (2200 MHz), core 1 in P2 (800 MHz).
constexpr const char* kTwoCores = R"({
  "cpu": {"family": "0x10", "model": 2, "stepping": 3, "brand": "Test"},
  "pstates": {"governor": false,
              "definitions": [{"fid": "0x06", "vid": "0x10", "nbVid": "0x20"},
                              {"fid": "0x02", "vid": "0x14", "nbVid": "0x20"},
                              {"fid": "0x00", "did": 1, "vid": "0x18", "nbDid": 1, "nbVid": "0x24"}]},
  "nodes": [{"cores": 2}],
  "processors": [
    {"os": 0, "apic": 0, "node": 0, "pstates": {"start": 0}, "load": {"kind": "constant", "percent": 30}},
    {"os": 1, "apic": 1, "node": 0, "pstates": {"start": 2}, "load": {"kind": "constant", "percent": 90}}
  ]})";

struct Silent final : UserMessages {
    void critical(const std::string&) override {}
};

struct Started {
    Started() : clock(std::make_shared<sim::ManualClock>()), os(test::simFromJson(kTwoCores, clock)) {
        Silent messages;
        testing::internal::CaptureStdout();
        const bool started = initialisePlatform(*os, messages, objects);
        testing::internal::GetCapturedStdout();
        if (!started) throw std::runtime_error("the machine did not start");
    }
    void advanceMs(int ms) { clock->advance(std::int64_t{ms} * 10'000); }

    std::shared_ptr<sim::ManualClock> clock;
    std::unique_ptr<sim::SimPlatform> os;
    PlatformObjects objects;
};

// Times that cannot be read, or that run backwards.
class BrokenTimes final : public platform::ProcessorTimesSource {
public:
    bool processorTimes(std::vector<platform::ProcessorTimes>& out) override {
        if (!readable) return false;
        out.assign(2, platform::ProcessorTimes{});
        for (auto& t : out) t = {100 - calls, 200 - calls, 0};
        ++calls;
        return true;
    }
    bool readable = true;
    std::int64_t calls = 0;
};

TEST(HistoryRecording, RecordsEachCoresOperatingPointAndItsOwnLoad) {
    Started machine;
    HistoryRecording recording(*machine.objects.model, machine.os.get(), milliseconds(200));
    ASSERT_EQ(recording.recorder().coreCount(), 2);
    // Ten minutes at 200 ms.
    EXPECT_EQ(recording.recorder().capacity(), 3000u);
    for (int t = 1; t <= 3; ++t) {
        machine.advanceMs(200);
        recording.tick(milliseconds(200 * t));
        // The panels' samplers are another caller: they must not take the recording's interval away.
        machine.objects.model->utilization(machine.objects.model->findCore(0));
    }
    const HistoryRecorder& history = recording.recorder();
    ASSERT_EQ(history.size(), 3u);
    struct Row {
        int core;
        int frequencyMhz;
        int pstate;
        int load;
    };
    for (const Row row : {Row{0, 2200, 0, 30}, Row{1, 800, 2, 90}}) {
        SCOPED_TRACE(row.core);
        for (std::size_t i = 0; i < history.size(); ++i) {
            const HistoryReading r = history.at(row.core, i).reading;
            EXPECT_EQ(r.frequencyMhz, row.frequencyMhz);
            EXPECT_EQ(r.pstate, row.pstate);
            EXPECT_NEAR(r.loadPercent, row.load, 1);
        }
        EXPECT_DOUBLE_EQ(history.residencySeconds(row.core, row.pstate), 0.4);
    }
}

TEST(HistoryRecording, LoadsAreUnknownWhenTheTimesCannotBeReadOrRunBackwards) {
    Started machine;
    struct Row {
        const char* what;
        bool noSource;
        bool readable;
    };
    for (const Row row : {Row{"no source", true, true}, Row{"unreadable", false, false},
                          Row{"counters run backwards", false, true}}) {
        SCOPED_TRACE(row.what);
        BrokenTimes times;
        times.readable = row.readable;
        HistoryRecording recording(*machine.objects.model, row.noSource ? nullptr : &times, milliseconds(200));
        recording.tick(milliseconds(200));
        recording.tick(milliseconds(400));
        for (int c = 0; c < 2; ++c) EXPECT_EQ(recording.recorder().at(c, 1).reading.loadPercent, -1);
        // The operating point is read all the same.
        EXPECT_EQ(recording.recorder().at(0, 1).reading.frequencyMhz, 2200);
    }
}

} // namespace
} // namespace kestrune
