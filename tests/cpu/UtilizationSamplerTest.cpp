#include "cpu/PlatformStartup.h"
#include "cpu/UtilizationSampler.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrune {
namespace {

// Processor times the test sets directly, of two processors.
class TimesPlatform final : public platform::ProcessorTimesSource, public platform::ProcessorPlacement {
public:
    std::vector<platform::ProcessorTimes> times = std::vector<platform::ProcessorTimes>(2);
    bool available = true;
    int reads = 0;

    platform::AffinityMask setThreadAffinityMask(platform::AffinityMask) override { return 0; }
    platform::AffinityMask processAffinityMask() override { return 3; }
    bool setProcessAffinityMask(platform::AffinityMask) override { return false; }
    int processorCount() override { return static_cast<int>(times.size()); }
    bool cpuidAvailable() override { return true; }
    platform::CpuidRegisters cpuid(std::uint32_t) override { return {}; }
    bool processorTimes(std::vector<platform::ProcessorTimes>& out) override {
        ++reads;
        if (available) out = times;
        return available;
    }

    // Core `i` spends `busy` and `idle` 100 ns units; a quarter of the busy time in the kernel.
    void run(std::size_t i, std::int64_t busy, std::int64_t idle) {
        times[i].idle += idle;
        times[i].kernel += idle + busy / 4;
        times[i].user += busy - busy / 4;
    }
};

// One core's load read the way it was before the processors' times were shared:
// each call reads every processor's times itself. Kept as the reference the
// shared sample must agree with, number for number.
class PerCoreReadSampler {
public:
    PerCoreReadSampler(platform::ProcessorTimesSource& times, platform::ProcessorPlacement& processors,
                       platform::AffinityMask mask)
        : times_(times), processors_(processors), mask_(mask) {
        sample();
    }
    int sample() {
        if (!times_.processorTimes(read_)) return -1;
        const std::size_t n = std::min({static_cast<std::size_t>(std::max(processors_.processorCount(), 0)),
                                        read_.size(), static_cast<std::size_t>(platform::kMaxProcessors)});
        std::uint64_t idle = 0;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (mask_ & (platform::AffinityMask{1} << i)) {
                idle += static_cast<std::uint64_t>(read_[i].idle);
                total += static_cast<std::uint64_t>(read_[i].kernel + read_[i].user);
            }
        }
        const auto dIdle = static_cast<std::int64_t>(idle - previousIdle_);
        const auto dTotal = static_cast<std::int64_t>(total - previousTotal_);
        previousIdle_ = idle;
        previousTotal_ = total;
        if (dTotal <= 0) return previousResult_;
        // The multiply wraps as the processor's does (what the sampler always computed).
        const auto idleTimes100 = static_cast<std::int64_t>(static_cast<std::uint64_t>(dIdle) * 100u);
        previousResult_ = static_cast<int>(std::clamp<std::int64_t>(100 - idleTimes100 / dTotal, 0, 100));
        return previousResult_;
    }

private:
    platform::ProcessorTimesSource& times_;
    platform::ProcessorPlacement& processors_;
    platform::AffinityMask mask_;
    std::vector<platform::ProcessorTimes> read_;
    std::uint64_t previousIdle_ = 0;
    std::uint64_t previousTotal_ = 0;
    int previousResult_ = 0;
};

struct Interval {
    const char* what;
    std::int64_t busy, idle;
    int expected;
};

TEST(UtilizationSampler, PercentOfTheInterval) {
    const Interval cases[] = {
        {"fully idle", 0, 20000, 0},
        {"1.5 ms busy of 2 ms", 15000, 5000, 75},
        {"99.6 % idle truncates to 1 %", 4, 996, 1},
        {"fully busy", 20000, 0, 100},
        {"29 % idle is exact", 71, 29, 71},
    };
    for (const auto& c : cases) {
        TimesPlatform os;
        ProcessorTimesSample times(os, os);
        UtilizationSampler sampler(times, 0x2);
        os.run(1, c.busy, c.idle);
        os.run(0, 1000, 0);  // another core's load does not count
        EXPECT_EQ(sampler.sample(), c.expected) << c.what;
    }
}

TEST(UtilizationSampler, NoElapsedTimeKeepsThePreviousValue) {
    TimesPlatform os;
    ProcessorTimesSample times(os, os);
    UtilizationSampler sampler(times, 0x1);
    os.run(0, 300, 700);
    EXPECT_EQ(sampler.sample(), 30);
    EXPECT_EQ(sampler.sample(), 30) << "no time passed";
    os.run(0, 0, 1000);
    EXPECT_EQ(sampler.sample(), 0);
}

TEST(UtilizationSampler, FirstValueCoversTheTimeSinceConstruction) {
    TimesPlatform os;
    os.run(0, 1'000'000, 0);  // busy before the sampler existed
    ProcessorTimesSample times(os, os);
    UtilizationSampler sampler(times, 0x1);
    os.run(0, 100, 300);
    EXPECT_EQ(sampler.sample(), 25);
}

TEST(UtilizationSampler, UnavailableTimesGiveMinusOneAndKeepTheBaseline) {
    TimesPlatform os;
    ProcessorTimesSample times(os, os);
    UtilizationSampler sampler(times, 0x1);
    os.run(0, 500, 500);
    os.available = false;
    EXPECT_EQ(sampler.sample(), -1);
    os.available = true;
    EXPECT_EQ(sampler.sample(), 50) << "the interval still starts at the last good sample";
}

TEST(UtilizationSampler, OneReadOfTheProcessorsServesEveryCoreOfATick) {
    TimesPlatform os;
    os.times.resize(48);
    ProcessorTimesSample times(os, os);
    std::vector<std::unique_ptr<UtilizationSampler>> cores;
    for (int i = 0; i < 48; ++i) {
        cores.push_back(std::make_unique<UtilizationSampler>(times, platform::AffinityMask{1} << i));
    }
    EXPECT_EQ(os.reads, 1) << "the start-up's sample is every core's first";
    for (int tick = 1; tick <= 3; ++tick) {
        if (tick != 2) times.take();  // the second tick takes no sample of its own: the first core asked again takes it
        for (auto& core : cores) core->sample();
        EXPECT_EQ(os.reads, 1 + tick) << "tick " << tick;
    }
}

// The same ticks through the shared sample and through the reference, on two
// copies of a machine whose loads move. The display's ticks take one sample and
// ask every core; some ticks take none (a caller that does not know of the
// sample), ask the cores in another order or one core twice, and some let no
// time pass, so every path of the arithmetic is taken.
TEST(UtilizationSampler, SharedSampleGivesWhatEachCoreReadingItsOwnGave) {
    const auto oldClock = std::make_shared<sim::ManualClock>();
    const auto newClock = std::make_shared<sim::ManualClock>();
    auto oldMachine = test::simBuiltin("orv-f10-48", oldClock);
    auto newMachine = test::simBuiltin("orv-f10-48", newClock);
    const int n = oldMachine->processorCount();
    ASSERT_EQ(n, 48);

    ProcessorTimesSample times(*newMachine, *newMachine);
    times.take();
    std::vector<std::unique_ptr<PerCoreReadSampler>> before;
    std::vector<std::unique_ptr<UtilizationSampler>> after;
    for (int i = 0; i < n; ++i) {
        const platform::AffinityMask mask = platform::AffinityMask{1} << i;
        before.push_back(std::make_unique<PerCoreReadSampler>(*oldMachine, *oldMachine, mask));
        after.push_back(std::make_unique<UtilizationSampler>(times, mask));
    }
    int compared = 0;
    int moved = 0;
    int last = -1;
    for (int tick = 0; tick < 120; ++tick) {
        // 200 ms, sometimes nothing or a sliver, sometimes most of a load period.
        const std::int64_t step = tick % 7 == 3 ? 0 : tick % 11 == 5 ? 7 : tick % 13 == 0 ? 9'000'000 : 2'000'000;
        oldClock->advance(step);
        newClock->advance(step);
        if (tick % 5 != 4) times.take();
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = tick % 3 == 1 ? n - 1 - i : i;
        if (tick % 9 == 2) order.push_back(order.front());  // one core asked twice
        for (const int i : order) {
            const auto c = static_cast<std::size_t>(i);
            const int expected = before[c]->sample();
            ASSERT_EQ(after[c]->sample(), expected) << "tick " << tick << ", core " << i;
            moved += expected != last;
            last = expected;
            ++compared;
        }
    }
    EXPECT_GT(moved, 200) << "the loads moved: " << compared << " readings compared";
}

// The counters as the arithmetic must take them: times that stop, run backwards
// (a counter reset), become unavailable, or whose idle time outgrows the total.
// Processors 0 and 1 count near the top of the range, so that a mask's unsigned
// sums wrap around.
TEST(UtilizationSampler, SharedSampleAgreesWhereTheCountersMisbehave) {
    const auto top = [](std::int64_t idle, std::int64_t kernel, std::int64_t user) {
        const std::int64_t base = -(std::int64_t{1} << 62);  // 3 * 2^62 as unsigned
        return platform::ProcessorTimes{base + idle, base + kernel, base + user};
    };
    struct Frame {
        const char* what;
        bool available;
        std::vector<platform::ProcessorTimes> times;
    };
    const Frame frames[] = {
        {"start", true, {top(100, 150, 50), top(10, 20, 80), {0, 0, 0}}},
        {"time passes", true, {top(180, 260, 90), top(15, 40, 160), {5, 9, 1}}},
        {"nothing passes", true, {top(180, 260, 90), top(15, 40, 160), {5, 9, 1}}},
        {"unavailable", false, {}},
        {"a reset: backwards", true, {top(10, 20, 5), top(1, 2, 3), {0, 0, 0}}},
        {"on again", true, {top(50, 90, 40), top(3, 30, 70), {6, 8, 3}}},
        {"one processor fewer", true, {top(60, 110, 45), top(9, 40, 90)}},
        {"idle above the total", true, {top(400, 150, 60), top(300, 55, 101), {9, 20, 9}}},
        {"after it", true, {top(420, 170, 90), top(310, 75, 141), {19, 40, 19}}},
    };
    TimesPlatform oldOs;
    TimesPlatform newOs;
    oldOs.times = newOs.times = frames[0].times;
    const platform::AffinityMask masks[] = {0x1, 0x2, 0x4, 0x3, 0x5, 0x7};
    ProcessorTimesSample times(newOs, newOs);
    times.take();
    std::vector<std::unique_ptr<PerCoreReadSampler>> before;
    std::vector<std::unique_ptr<UtilizationSampler>> after;
    for (const auto mask : masks) {
        before.push_back(std::make_unique<PerCoreReadSampler>(oldOs, oldOs, mask));
        after.push_back(std::make_unique<UtilizationSampler>(times, mask));
    }
    for (const Frame& f : frames) {
        oldOs.available = newOs.available = f.available;
        if (f.available) oldOs.times = newOs.times = f.times;
        times.take();
        for (std::size_t m = 0; m < before.size(); ++m) {
            EXPECT_EQ(after[m]->sample(), before[m]->sample()) << f.what << ", mask " << masks[m];
        }
    }
}

} // namespace
} // namespace kestrune
