#include "toolsd/UserLimits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

using toolsd::UserLimits;
using namespace std::chrono_literals;

// Lines are bounded per user and minute, the rest told as a count when the minute ends.
TEST(UserLimits, EachUserHas64LinesAMinuteAndThenOneCount) {
    std::vector<std::string> log;
    UserLimits limits([&](const std::string& line) { log.push_back(line); });
    const auto start = UserLimits::Clock::time_point{} + 1h;
    for (int i = 0; i < 100; ++i) limits.log(1000, "refused " + std::to_string(i), start + i * 10ms);
    for (int i = 0; i < 3; ++i) limits.log(1001, "another user", start + 2s);
    ASSERT_EQ(log.size(), 64u + 3u);
    EXPECT_EQ(log[63], "refused 63");
    EXPECT_EQ(limits.tick(start + 59s), start + 1min) << "a count is due when the minute ends";
    EXPECT_EQ(log.size(), 67u);
    limits.tick(start + 1min);
    ASSERT_EQ(log.size(), 68u);
    EXPECT_EQ(log.back(), "uid 1000: 36 more lines in the last minute, not logged one by one");
    limits.log(1000, "a new minute", start + 61s);
    EXPECT_EQ(log.back(), "a new minute");
    limits.tick(start + 10min);
    EXPECT_EQ(limits.users(), 0u) << "users with nothing to tell are forgotten";
    EXPECT_EQ(log.size(), 69u) << "a minute without extra lines tells no count";
}

// Requests: a burst, then the rate; a user past it is told once and waits.
TEST(UserLimits, RequestsWaitPastTheRateOfTheirUser) {
    std::vector<std::string> log;
    UserLimits limits([&](const std::string& line) { log.push_back(line); }, 100, 10);
    const auto start = UserLimits::Clock::time_point{} + 1h;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(limits.take(7, start), std::nullopt) << i;
    const auto wait = limits.take(7, start);
    ASSERT_TRUE(wait);
    EXPECT_GT(*wait, 9ms);
    EXPECT_LE(*wait, 11ms);
    EXPECT_EQ(limits.take(8, start), std::nullopt) << "another user has its own";
    EXPECT_TRUE(limits.take(7, start + 5ms));
    EXPECT_EQ(limits.take(7, start + 20ms), std::nullopt);
    EXPECT_EQ(log, std::vector<std::string>{"uid 7: more than 100 requests a second; its requests wait"});
    // Back within its rate, a new run dry is told again.
    for (int i = 0; i < 11; ++i) limits.take(7, start + 1s);
    EXPECT_EQ(log.size(), 2u);
}

} // namespace
} // namespace kestrune
