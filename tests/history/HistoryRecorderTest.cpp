#include "history/HistoryRecorder.h"

#include "cpu/PlatformStartup.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::vector<HistoryCore> plainCores(int count) {
    std::vector<HistoryCore> cores(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        cores[static_cast<std::size_t>(i)].osIndex = i;
        cores[static_cast<std::size_t>(i)].pstates = {{0, 2500, false}, {1, 2000, false}, {2, 800, false}};
    }
    return cores;
}

// Tick `t` of core `c`: values that tell every tick and core apart.
HistoryReading readingAt(std::uint64_t t, int c) {
    return {static_cast<int>(1000 + t * 10 + static_cast<std::uint64_t>(c)), 1.0f + static_cast<float>(t) / 1000.0f,
            static_cast<int>((t + static_cast<std::uint64_t>(c)) % 101), static_cast<int>(t % 3), t % 2 == 1};
}

TEST(HistoryRecorder, KeepsTheLatestTicksOldestFirstAcrossTheWrap) {
    struct Row {
        const char* what;
        std::size_t capacity;
        std::uint64_t ticks;
    };
    const Row rows[] = {
        {"nothing recorded", 4, 0},
        {"fewer than the ring holds", 4, 3},
        {"exactly full", 4, 4},
        {"one past full: the oldest goes", 4, 5},
        {"wrapped twice and a half", 4, 10},
        {"a ring of one", 1, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HistoryRecorder history(plainCores(2), row.capacity);
        std::vector<HistoryReading> tick(2);
        for (std::uint64_t t = 0; t < row.ticks; ++t) {
            for (int c = 0; c < 2; ++c) tick[static_cast<std::size_t>(c)] = readingAt(t, c);
            history.recordReadings(tick, milliseconds(200 * static_cast<std::int64_t>(t)));
        }
        const std::size_t held = std::min<std::size_t>(row.capacity, row.ticks);
        ASSERT_EQ(history.size(), held);
        EXPECT_EQ(history.ticks(), row.ticks);
        std::vector<HistoryPoint> series;
        for (int c = 0; c < 2; ++c) {
            history.series(c, series);
            ASSERT_EQ(series.size(), held);
            for (std::size_t i = 0; i < held; ++i) {
                const std::uint64_t t = row.ticks - held + i;
                EXPECT_EQ(series[i].time, milliseconds(200 * static_cast<std::int64_t>(t))) << "core " << c;
                EXPECT_EQ(series[i].reading, readingAt(t, c)) << "core " << c << " tick " << t;
            }
        }
        EXPECT_THROW(history.at(0, held), std::out_of_range);
    }
}

TEST(HistoryRecorder, ResidencyAddsUpToTheElapsedTime) {
    // (time in ms, P-state read then) of one core; each interval counts for the
    // P-state read at its start.
    struct Row {
        const char* what;
        std::vector<std::pair<int, int>> ticks;
        std::vector<double> expected;  // seconds in P0, P1, P2, ...
        double elapsed;
    };
    const Row rows[] = {
        {"a single tick has no time yet", {{500, 1}}, {0, 0, 0}, 0.0},
        {"steady in P2", {{0, 2}, {200, 2}, {400, 2}, {600, 2}}, {0, 0, 0.6}, 0.6},
        {"uneven intervals go to the state they began in", {{0, 0}, {150, 1}, {400, 1}, {1400, 2}, {1450, 0}},
         {0.15, 1.25, 0.05}, 1.45},
        {"the last reading has no time until the next tick", {{0, 0}, {1000, 2}}, {1.0, 0, 0}, 1.0},
        {"a clock that steps back adds nothing", {{0, 1}, {1000, 1}, {800, 2}, {1200, 0}}, {0, 1.0, 0.2}, 1.2},
        {"a number beyond the slots counts in the last", {{0, 40}, {300, 0}}, {0, 0, 0, 0, 0, 0, 0, 0.3}, 0.3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HistoryRecorder history(plainCores(1), 8);
        for (const auto& [ms, pstate] : row.ticks) {
            HistoryReading r;
            r.pstate = pstate;
            history.recordReadings({&r, 1}, milliseconds(ms));
        }
        ASSERT_EQ(history.pstateSlots(0), 8);
        double sum = 0.0;
        for (int p = 0; p < history.pstateSlots(0); ++p) {
            const auto slot = static_cast<std::size_t>(p);
            const double expected = slot < row.expected.size() ? row.expected[slot] : 0.0;
            EXPECT_NEAR(history.residencySeconds(0, p), expected, 1e-9) << "P" << p;
            sum += history.residencySeconds(0, p);
        }
        EXPECT_NEAR(history.elapsedSeconds(), row.elapsed, 1e-9);
        EXPECT_NEAR(sum, row.elapsed, 1e-9);
    }
}

// A built-in machine on a clock that moves only when told, recorded tick by tick
// as the program's refresh would.
struct RecordedMachine {
    std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
    std::unique_ptr<sim::SimPlatform> sim;
    PlatformObjects objects;
    std::unique_ptr<HistoryRecorder> history;

    explicit RecordedMachine(const std::string& name, std::size_t capacity) {
        sim = test::simBuiltin(name, clock);
        struct Silent final : UserMessages {
            void critical(const std::string& text) override { throw std::runtime_error(text); }
        } messages;
        if (!initialisePlatform(*sim, messages, objects)) throw std::runtime_error("start-up failed");
        history = std::make_unique<HistoryRecorder>(HistoryRecorder::coresOf(*objects.model), capacity);
    }

    void run(int ticks) {
        std::vector<int> load;
        for (int t = 0; t < ticks; ++t) {
            clock->advance(2'000'000);  // 200 ms in 100 ns units
            load.clear();
            for (const CoreInfo& core : objects.topology->cores) load.push_back(objects.model->utilization(&core));
            history->record(*objects.model, load, nanoseconds(clock->now() * 100));
        }
    }
};

TEST(HistoryRecorder, BoostStatesAreNumberedFirstAndMarked) {
    RecordedMachine machine("orv-f10-boost", 50);
    const HistoryRecorder& history = *machine.history;
    ASSERT_EQ(history.coreCount(), 6);
    const HistoryCore& core0 = history.core(0);
    ASSERT_EQ(core0.pstates.size(), 5u);
    EXPECT_TRUE(core0.pstates[0].boost);
    EXPECT_EQ(core0.pstates[0].number, 0);
    for (std::size_t i = 1; i < core0.pstates.size(); ++i) {
        EXPECT_EQ(core0.pstates[i].number, static_cast<int>(i));
        EXPECT_FALSE(core0.pstates[i].boost);
    }
    EXPECT_EQ(core0.pstates[1].frequencyMhz, 3200);

    machine.run(30);
    // Core 0 is fully busy and sits in the boost state throughout.
    std::vector<HistoryPoint> series;
    history.series(0, series);
    ASSERT_EQ(series.size(), 30u);
    for (const HistoryPoint& p : series) {
        EXPECT_EQ(p.reading.pstate, 0);
        EXPECT_TRUE(p.reading.boost);
        EXPECT_EQ(p.reading.frequencyMhz, 3600);
        EXPECT_EQ(p.reading.loadPercent, 100);
    }
    EXPECT_NEAR(history.elapsedSeconds(), 29 * 0.2, 1e-9);
    EXPECT_NEAR(history.residencySeconds(0, 0), history.elapsedSeconds(), 1e-9);
    // The others boost only at the top of their loads; the mark goes with the number.
    int otherBoostTicks = 0;
    for (int c = 1; c < history.coreCount(); ++c) {
        history.series(c, series);
        for (const HistoryPoint& p : series) {
            EXPECT_EQ(p.reading.boost, p.reading.pstate == 0) << "core " << c;
            EXPECT_EQ(p.reading.boost, p.reading.frequencyMhz == 3600) << "core " << c;
            otherBoostTicks += p.reading.boost ? 1 : 0;
        }
    }
    EXPECT_LT(otherBoostTicks, 5 * 30);
}

TEST(HistoryRecorder, EveryReadingNamesAStateOfItsCore) {
    // Family 0Fh reports no P-state number: the position in the list stands for it.
    // Family 10h numbers its states in hardware; the loads here rise and fall.
    for (const char* name : {"orv-f0f-dual", "orv-f10-quad", "orv-f10-server"}) {
        SCOPED_TRACE(name);
        RecordedMachine machine(name, 40);
        machine.run(100);
        const HistoryRecorder& history = *machine.history;
        std::vector<HistoryPoint> series;
        std::set<int> visited;  // P-states of the machine's first core
        for (int c = 0; c < history.coreCount(); ++c) {
            const HistoryCore& core = history.core(c);
            history.series(c, series);
            ASSERT_EQ(series.size(), 40u);
            double sum = 0.0;
            for (const HistoryPoint& p : series) {
                const auto it = std::find_if(core.pstates.begin(), core.pstates.end(),
                                             [&](const HistoryPstate& s) { return s.number == p.reading.pstate; });
                ASSERT_NE(it, core.pstates.end()) << "P" << p.reading.pstate;
                EXPECT_EQ(it->frequencyMhz, p.reading.frequencyMhz);
                EXPECT_GT(p.reading.volts, 0.5f);
                if (c == 0) visited.insert(p.reading.pstate);
            }
            for (int p = 0; p < history.pstateSlots(c); ++p) sum += history.residencySeconds(c, p);
            EXPECT_NEAR(sum, 99 * 0.2, 1e-6) << "core " << c;
        }
        EXPECT_GT(visited.size(), 1u) << "the first core's load rises and falls";
    }
}

TEST(HistoryRecorder, TenMinutesOfFortyEightCoresFitInFourMegabytes) {
    const std::size_t ticks = HistoryRecorder::capacityFor(HistoryRecorder::kDefaultWindow, milliseconds(200));
    EXPECT_EQ(ticks, 3000u);
    EXPECT_EQ(HistoryRecorder::capacityFor(milliseconds(1000), milliseconds(300)), 4u);  // rounds up
    EXPECT_EQ(HistoryRecorder::capacityFor(milliseconds(1000), milliseconds(0)), 1u);
    HistoryRecorder history(plainCores(48), ticks);
    EXPECT_LE(history.memoryBytes(), 4u * 1024 * 1024);
    EXPECT_GE(history.memoryBytes(), 48u * 3000 * 8);  // every reading is really held
}

} // namespace
} // namespace kestrune
