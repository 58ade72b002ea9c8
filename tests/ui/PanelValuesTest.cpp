#include "ui/CoreReadings.h"
#include "ui/LastValue.h"
#include "ui/NorthbridgeReadings.h"
#include "ui/PanelValues.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PanelValues, MeterScaleIsOneFifteenthInSinglePrecision) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kMeterScale), 0x3D888889u);
}

TEST(PanelValues, MeterPictureFromFrequencyAndRange) {
    struct Row {
        const char* what;
        int frequency;
        FrequencyRange range;
        std::optional<int> picture;
    };
    const Row rows[] = {
        {"worked example: 1 - 1000/1400 = 0.2857, level 1.905", 1800, {800, 2200}, 1},
        {"slowest state: all saved", 800, {800, 2200}, 6},
        {"fastest state: nothing saved", 2200, {800, 2200}, 0},
        {"just above the fastest: -7 % truncates to 0", 2300, {800, 2200}, 0},
        {"far above the fastest: -15 % and below has no picture", 2500, {800, 2200}, std::nullopt},
        {"below the slowest: 104 % is still level 6", 750, {800, 2200}, 6},
        {"far below the slowest: 105 % and up has no picture", 700, {800, 2200}, std::nullopt},
        {"one frequency, at it: 0/0", 800, {800, 800}, 0},
        {"one frequency, above it: minus infinity", 900, {800, 800}, 0},
        {"one frequency, below it: infinity", 700, {800, 800}, 0},
        {"empty list: range 0..0", 2200, {0, 0}, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(meterPicture(powerSavings(row.frequency, row.range)), row.picture) << row.what;
    }
    EXPECT_NEAR(powerSavings(1800, {800, 2200}), 0.2857f, 1e-4f);
    EXPECT_TRUE(std::isnan(powerSavings(800, {800, 800})));
    EXPECT_EQ(powerSavings(900, {800, 800}), -kInf);
}

TEST(PanelValues, SavingsLevelBoundsUseTheSinglePrecisionProduct) {
    struct Row {
        float savings;
        int level;
    };
    // Every 15 % step starts a level; the scale being a little above 1/15 puts an
    // exact step on the upper level.
    const Row rows[] = {{0.0f, 0},   {0.1499f, 0}, {0.15f, 1},  {0.2999f, 1}, {0.30f, 2},   {0.45f, 3},
                        {0.60f, 4},  {0.75f, 5},   {0.8999f, 5}, {0.90f, 6},  {1.0f, 6},    {1.0499f, 6},
                        {1.05f, 7},  {-0.1499f, 0}, {-0.15f, -1}, {kNaN, 0},  {kInf, 0},    {-kInf, 0},
                        {1e30f, 1'000'000'000}, {-1e30f, -1'000'000'000}};
    for (const Row& row : rows) EXPECT_EQ(savingsLevel(row.savings), row.level) << "savings " << row.savings;
}

TEST(PanelValues, GaugePictureOnlyInsideZeroToHundred) {
    const std::pair<int, std::optional<int>> rows[] = {
        {0, 0}, {57, 57}, {100, 100}, {101, std::nullopt}, {-1, std::nullopt}, {-3, std::nullopt}};
    for (const auto& [percent, picture] : rows) EXPECT_EQ(gaugePicture(percent), picture) << percent;
}

TEST(PanelValues, FrequencyRangeOfAListInAnyOrder) {
    EXPECT_EQ(frequencyRange({}), (FrequencyRange{0, 0}));
    EXPECT_EQ(frequencyRange({2200}), (FrequencyRange{2200, 2200}));
    EXPECT_EQ(frequencyRange({2500, 2000, 1600, 1200, 800}), (FrequencyRange{800, 2500}));
    EXPECT_EQ(frequencyRange({1600, 800, 2500, 1200}), (FrequencyRange{800, 2500}));
}

TEST(PanelValues, AverageUtilizationTruncatesTowardZero) {
    const std::pair<std::vector<int>, int> rows[] = {
        {{50, 51, 52}, 51}, {{1, 2}, 1},   {{-1, -1, -1}, -1}, {{101, -3}, 49},
        {{-1, 2}, 0},       {{-3, -4}, -3}, {{100}, 100},      {{}, -1},
    };
    for (const auto& [values, average] : rows) EXPECT_EQ(averageUtilization(values), average);
}

TEST(PanelValues, NumberTexts) {
    EXPECT_EQ(frequencyDigits(800), "800");
    EXPECT_EQ(frequencyDigits(2200), "2200");
    EXPECT_EQ(frequencyDigits(0), "0");
    EXPECT_EQ(voltageDigits(1.25f), "1.250");
    EXPECT_EQ(voltageDigits(1.35f), "1.350");
    EXPECT_EQ(voltageDigits(0.0f), "0.000");
    EXPECT_EQ(voltageDigits(kNaN), "nan");
    EXPECT_EQ(voltageDigits(-1e30f).substr(0, 4), "-100");
}

TEST(PanelValues, NodesFourToARow) {
    EXPECT_EQ(nodeCell(0), (GridCell{0, 0}));
    EXPECT_EQ(nodeCell(3), (GridCell{0, 3}));
    EXPECT_EQ(nodeCell(4), (GridCell{1, 0}));
    EXPECT_EQ(nodeCell(9), (GridCell{2, 1}));
}

TEST(LastValue, ChangesOnlyOnADifferentValueAndAlwaysOnNaN) {
    LastValue<int> frequency(-1);
    EXPECT_TRUE(frequency.update(0));
    EXPECT_FALSE(frequency.update(0));
    EXPECT_TRUE(frequency.update(2200));
    EXPECT_EQ(frequency.value(), 2200);

    LastValue<float> volts(-1.0f);
    EXPECT_TRUE(volts.update(kNaN));
    EXPECT_TRUE(volts.update(kNaN));
    EXPECT_TRUE(volts.update(1.25f));
    EXPECT_FALSE(volts.update(1.25f));
}

TEST(CoreReadings, FirstReadingSetsEverythingThenOnlyChanges) {
    CoreReadings readings;
    readings.setRange({800, 2200});
    // Readings that look like nothing happened still count the first time.
    CoreReadings::Changes first = readings.full(0, 0.0f, 0);
    EXPECT_EQ(first.frequencyMhz, 0);
    EXPECT_EQ(first.volts, 0.0f);
    EXPECT_EQ(first.gaugePicture, 0);
    EXPECT_EQ(first.meterPicture, std::nullopt) << "0 MHz is far below the range: savings 157 %";
    EXPECT_GT(readings.savings(), 1.5f);

    const CoreReadings::Changes same = readings.full(0, 0.0f, 0);
    EXPECT_FALSE(same.frequencyMhz || same.volts || same.gaugePicture || same.meterPicture);

    const CoreReadings::Changes faster = readings.full(1800, 0.0f, 0);
    EXPECT_EQ(faster.frequencyMhz, 1800);
    EXPECT_EQ(faster.meterPicture, 1);
    EXPECT_FALSE(faster.volts || faster.gaugePicture);
}

TEST(CoreReadings, UtilizationWithoutPictureIsKeptForTheAverage) {
    CoreReadings readings;
    readings.setRange({800, 2200});
    EXPECT_EQ(readings.utilization(), -1);
    EXPECT_EQ(readings.full(2200, 1.35f, 100).gaugePicture, 100);
    for (int odd : {101, -3}) {
        const CoreReadings::Changes changes = readings.full(2200, 1.35f, odd);
        EXPECT_EQ(changes.gaugePicture, std::nullopt) << odd << ": the gauge stays as it was";
        EXPECT_EQ(readings.utilization(), odd);
    }
    EXPECT_EQ(readings.full(2200, 1.35f, 100).gaugePicture, 100) << "-3 was the last value, so 100 is a change";
}

TEST(CoreReadings, MeterOfAOneFrequencyListIsSetAgainOnEveryReading) {
    CoreReadings readings;
    readings.setRange({1600, 1600});
    for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(readings.full(1600, 1.2f, 10).meterPicture, 0) << tick;
    // Above the only frequency the savings is minus infinity: level 0 once, then unchanged.
    EXPECT_EQ(readings.full(1700, 1.2f, 10).meterPicture, 0);
    EXPECT_EQ(readings.full(1700, 1.2f, 10).meterPicture, std::nullopt);
}

TEST(CoreReadings, VoltageThatIsNotANumberAlwaysChanges) {
    CoreReadings readings;
    EXPECT_EQ(readings.full(800, kNaN, 0).volts.has_value(), true);
    EXPECT_EQ(readings.full(800, kNaN, 0).volts.has_value(), true);
    EXPECT_EQ(readings.compact(800, kNaN, 0).volts.has_value(), true);
}

TEST(CoreReadings, CompactKeepsUtilizationAndShowsNoPictures) {
    CoreReadings readings;
    const CoreReadings::Changes first = readings.compact(2200, 1.35f, 42);
    EXPECT_EQ(first.frequencyMhz, 2200);
    EXPECT_EQ(first.volts, 1.35f);
    EXPECT_FALSE(first.gaugePicture || first.meterPicture);
    EXPECT_EQ(readings.utilization(), 42);
    const CoreReadings::Changes second = readings.compact(2200, 1.35f, 43);
    EXPECT_FALSE(second.frequencyMhz || second.volts);
    EXPECT_EQ(readings.utilization(), 43);
}

TEST(NorthbridgeReadings, FrequencyOnlyNeverTouchesTheVoltage) {
    NorthbridgeReadings both(false);
    NorthbridgeReadings frequencyOnly(true);
    const NorthbridgeReadings::Changes first = both.update(2000, 1.15f);
    EXPECT_EQ(first.frequencyMhz, 2000);
    EXPECT_EQ(first.volts, 1.15f);
    const NorthbridgeReadings::Changes same = both.update(2000, 1.15f);
    EXPECT_FALSE(same.frequencyMhz || same.volts);
    EXPECT_EQ(both.update(0, 1.15f).frequencyMhz, 0) << "a change to 0 is a change (shown empty)";

    for (float volts : {1.15f, 1.2f, kNaN}) EXPECT_FALSE(frequencyOnly.update(2000, volts).volts);
    EXPECT_EQ(frequencyOnly.volts(), -1.0f);
    EXPECT_EQ(frequencyOnly.frequencyMhz(), 2000);
}

} // namespace
} // namespace kestrune
