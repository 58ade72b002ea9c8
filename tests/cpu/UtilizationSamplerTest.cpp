#include "cpu/UtilizationSampler.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Processor times the test sets directly, of two processors.
class TimesPlatform final : public platform::ProcessorTimesSource, public platform::ProcessorPlacement {
public:
    std::vector<platform::ProcessorTimes> times = std::vector<platform::ProcessorTimes>(2);
    bool available = true;

    platform::AffinityMask setThreadAffinityMask(platform::AffinityMask) override { return 0; }
    platform::AffinityMask processAffinityMask() override { return 3; }
    bool setProcessAffinityMask(platform::AffinityMask) override { return false; }
    int processorCount() override { return 2; }
    bool cpuidAvailable() override { return true; }
    platform::CpuidRegisters cpuid(std::uint32_t) override { return {}; }
    bool processorTimes(std::vector<platform::ProcessorTimes>& out) override {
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
        UtilizationSampler sampler(os, os, 0x2);
        os.run(1, c.busy, c.idle);
        os.run(0, 1000, 0);  // another core's load does not count
        EXPECT_EQ(sampler.sample(), c.expected) << c.what;
    }
}

TEST(UtilizationSampler, NoElapsedTimeKeepsThePreviousValue) {
    TimesPlatform os;
    UtilizationSampler sampler(os, os, 0x1);
    os.run(0, 300, 700);
    EXPECT_EQ(sampler.sample(), 30);
    EXPECT_EQ(sampler.sample(), 30) << "no time passed";
    os.run(0, 0, 1000);
    EXPECT_EQ(sampler.sample(), 0);
}

TEST(UtilizationSampler, FirstValueCoversTheTimeSinceConstruction) {
    TimesPlatform os;
    os.run(0, 1'000'000, 0);  // busy before the sampler existed
    UtilizationSampler sampler(os, os, 0x1);
    os.run(0, 100, 300);
    EXPECT_EQ(sampler.sample(), 25);
}

TEST(UtilizationSampler, UnavailableTimesGiveMinusOneAndKeepTheBaseline) {
    TimesPlatform os;
    UtilizationSampler sampler(os, os, 0x1);
    os.run(0, 500, 500);
    os.available = false;
    EXPECT_EQ(sampler.sample(), -1);
    os.available = true;
    EXPECT_EQ(sampler.sample(), 50) << "the interval still starts at the last good sample";
}

} // namespace
} // namespace kestrune
