#include "platform/HostPlatform.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

TEST(ProcStat, ParsesPerProcessorLines) {
    const std::string text =
        "cpu  10 0 10 100 0 0 0 0 0 0\n"
        "cpu0 5 1 4 50 2 1 1 0 0 0\n"
        "cpu2 1 0 1 8\n"
        "intr 12345\n"
        "cpu\n";
    std::vector<ProcessorTimes> t;
    ASSERT_TRUE(parseProcStat(text, 100, t));
    ASSERT_EQ(t.size(), 3u);
    // 1 tick = 100000 units of 100 ns at USER_HZ 100.
    EXPECT_EQ(t[0].idle, 52 * 100000);
    EXPECT_EQ(t[0].kernel, (4 + 1 + 1 + 52) * 100000);
    EXPECT_EQ(t[0].user, 6 * 100000);
    EXPECT_EQ(t[1].kernel, 0) << "an offline processor has no line";
    EXPECT_EQ(t[2].idle, 8 * 100000);
}

TEST(ProcStat, RejectsTextWithoutProcessors) {
    std::vector<ProcessorTimes> t{{1, 2, 3}};
    EXPECT_FALSE(parseProcStat("intr 1\nctxt 2\n", 100, t));
    EXPECT_FALSE(parseProcStat("cpu0 x y z\n", 100, t));
    EXPECT_EQ(t.size(), 1u) << "left as it was";
}

TEST(HostPlatform, RealHostAnswers) {
    HostPlatform host;
    EXPECT_GE(host.processorCount(), 1);
    EXPECT_TRUE(host.cpuidAvailable());
    const AffinityMask process = host.processAffinityMask();
    ASSERT_NE(process, 0u);
    const AffinityMask lowest = process & (~process + 1);
    EXPECT_NE(host.setThreadAffinityMask(lowest), 0u);
    EXPECT_EQ(host.setThreadAffinityMask(process), lowest);
    std::vector<ProcessorTimes> t;
    EXPECT_TRUE(host.processorTimes(t));
    EXPECT_GE(host.osMajorVersion(), 2);
}

} // namespace
} // namespace kestrune::platform
