#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The arithmetic and text formats of the display panels, kept free of widgets
// so that they can be checked as tables.

// 1/15 in single precision (bit pattern 3D888889h). It is a little above 1/15,
// so a savings of exactly 15 % lands just above level 1 rather than below it.
inline constexpr float kMeterScale = 0.06666667f;

// Number of meter pictures (pm_0 .. pm_6) and gauge pictures (u_0 .. u_100).
inline constexpr int kMeterLevels = 7;
inline constexpr int kGaugePictures = 101;

// The lowest and highest frequency of a core's P-state list; both 0 for an empty list.
struct FrequencyRange {
    int minimumMhz = 0;
    int maximumMhz = 0;
    bool operator==(const FrequencyRange&) const = default;
};
FrequencyRange frequencyRange(const std::vector<int>& frequenciesMhz);

// How far the core runs below its fastest state: 1 at the slowest, 0 at the
// fastest, outside 0..1 for a frequency outside the range. A range of one
// frequency gives what an IEEE division by zero gives: not a number at its
// frequency, an infinity elsewhere.
float powerSavings(int frequencyMhz, FrequencyRange range);

// The meter level: savings x 100 x kMeterScale rounded to single precision,
// truncated toward zero. A savings that is not finite gives level 0.
int savingsLevel(float savings);

// The meter picture for a savings, or nothing when the level has no picture.
std::optional<int> meterPicture(float savings);

// The gauge picture for a utilization in percent (no clamping), or nothing
// outside 0..100.
std::optional<int> gaugePicture(int utilizationPercent);

// Sum over count in integer division, truncating toward zero; -1 for no values.
int averageUtilization(const std::vector<int>& utilizationsPercent);

// The whole system's load for the tray: the node panels' averages summed and
// divided by their count as unsigned 32-bit numbers. A node that has not yet
// refreshed counts as -1, which the unsigned sum turns into a load far outside
// 0..100 (or -1 with a single node), so the tray keeps its picture until every
// node has a reading. 0 for no nodes.
int systemLoad(const std::vector<int>& nodeAveragesPercent);

// The tray picture for a load in percent: tray_00 .. tray_10 for the load divided
// by 10, truncating toward zero (so -9 .. 109); nothing for any other load.
inline constexpr int kTrayPictures = 11;
std::optional<int> trayPicture(int loadPercent);

// Where the main window's pages place the node panel at `position` in the node
// list: four to a row.
inline constexpr int kNodesPerRow = 4;
struct GridCell {
    int row = 0;
    int column = 0;
    bool operator==(const GridCell&) const = default;
};
constexpr GridCell nodeCell(int position) {
    return {position / kNodesPerRow, position % kNodesPerRow};
}

// "%i" and "%.3f": the numbers the panels show, without their units.
std::string frequencyDigits(int frequencyMhz);
std::string voltageDigits(float volts);

} // namespace kestrune
