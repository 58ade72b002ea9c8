#pragma once

#include <QList>
#include <QPointF>
#include <QString>

#include <cstddef>
#include <vector>

namespace kestrune {

class HistoryRecorder;

// The arithmetic behind the History window's charts, apart from the charts so
// that it can be checked without drawing.

enum class HistoryField { Frequency, Load };

// A core's held ticks as chart points: x in minutes before the latest tick (so
// 0 is now and -10 ten minutes ago), y the frequency in MHz or the load in
// percent. Ticks whose load is unknown are left out of the load line.
//
// A chart a few hundred pixels wide cannot show 3000 ticks apart, and drawing
// them all is most of a chart's cost, so more than `maxPoints` ticks are put in
// buckets of equal count, each drawn as its lowest and highest value in the
// order they came (a flat bucket as its first and last tick): a drop to a low
// P-state for a single tick still shows.
void historyPoints(const HistoryRecorder& history, int core, HistoryField field, std::size_t maxPoints,
                   QList<QPointF>& out);

// A guide line across the frequency chart: a P-state of the node's first core.
struct HistoryGuide {
    int number = 0;
    int frequencyMhz = 0;
    bool boost = false;
};

// The P-states of `core` with a frequency to draw them at. A boost state's
// frequency is not in the P-state list: it is the highest frequency the held
// ticks read in that state, and a boost state never seen has no guide.
std::vector<HistoryGuide> historyGuides(const HistoryRecorder& history, int core);

// The share (0..1) of the time since the first tick that `core` spent in each
// P-state of its list, in list order (boost states first); all 0 before two ticks.
std::vector<double> residencyShares(const HistoryRecorder& history, int core);

} // namespace kestrune
