#include "history/HistoryRecorder.h"
#include "ui/HistoryCharts.h"
#include "ui/HistoryWindow.h"

#include <gtest/gtest.h>

#include <QBarSet>
#include <QCategoryAxis>
#include <QChartView>
#include <QHorizontalPercentBarSeries>
#include <QLegend>
#include <QLineSeries>
#include <QSet>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kestrune {
namespace {

using std::chrono::milliseconds;

// Two nodes of two cores; each core has a boost state (number 0) and P1 2500, P2 800 MHz.
std::vector<HistoryCore> twoNodes() {
    std::vector<HistoryCore> cores(4);
    for (int i = 0; i < 4; ++i) {
        HistoryCore& c = cores[static_cast<std::size_t>(i)];
        c.osIndex = i;
        c.node = i / 2;
        c.coreInNode = i % 2;
        c.pstates = {{0, 0, true}, {1, 2500, false}, {2, 800, false}};
    }
    return cores;
}

HistoryReading inPstate(int pstate, int load) {
    const int mhz[] = {3100, 2500, 800};
    return {mhz[pstate], 1.2f, load, pstate, pstate == 0};
}

// Records `ticks` ticks 200 ms apart; core c is in P-state `states(t, c)`.
template <class States>
void recordTicks(HistoryRecorder& history, int ticks, States states) {
    std::vector<HistoryReading> tick(static_cast<std::size_t>(history.coreCount()));
    for (int t = 0; t < ticks; ++t) {
        for (int c = 0; c < history.coreCount(); ++c) {
            tick[static_cast<std::size_t>(c)] = inPstate(states(t, c), t % 2 ? -1 : 40 + c);
        }
        history.recordReadings(tick, milliseconds(200 * t));
    }
}

TEST(HistoryCharts, ManyTicksAreThinnedKeepingEachBucketsExtremes) {
    HistoryRecorder history(twoNodes(), 3000);
    // Core 0 sits in P1 but drops to P2 for one tick in every hundred.
    recordTicks(history, 3000, [](int t, int) { return t % 100 == 37 ? 2 : 1; });
    QList<QPointF> points;
    struct Row {
        const char* what;
        std::size_t maxPoints;
        HistoryField field;
        qsizetype expected;
        double lastMinutes;
    };
    const Row rows[] = {
        {"every tick fits", 4000, HistoryField::Frequency, 3000, 0.0},
        // Odd ticks' loads are unknown, the last one's too.
        {"unknown loads left out", 4000, HistoryField::Load, 1500, -0.2 / 60.0},
        {"thinned to buckets of a low and a high", 200, HistoryField::Frequency, 200, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        historyPoints(history, 0, row.field, row.maxPoints, points);
        ASSERT_EQ(points.size(), row.expected);
        EXPECT_NEAR(points.back().x(), row.lastMinutes, 1e-9);
        EXPECT_NEAR(points.front().x(), -2999 * 0.2 / 60.0, 1e-9);
        for (qsizetype i = 1; i < points.size(); ++i) ASSERT_LE(points[i - 1].x(), points[i].x());
    }
    // Every one-tick drop is still drawn.
    historyPoints(history, 0, HistoryField::Frequency, 200, points);
    EXPECT_EQ(std::count_if(points.begin(), points.end(), [](const QPointF& p) { return p.y() == 800; }), 30);
}

TEST(HistoryCharts, GuidesAndSharesFollowTheCoresPstates) {
    HistoryRecorder unseen(twoNodes(), 100);
    EXPECT_EQ(residencyShares(unseen, 0), (std::vector<double>{0, 0, 0}));
    // Boost not seen yet: only the listed P-states have a frequency.
    recordTicks(unseen, 2, [](int, int) { return 1; });
    ASSERT_EQ(historyGuides(unseen, 0).size(), 2u);

    HistoryRecorder history(twoNodes(), 100);
    // 1 s in boost, 2 s in P1, 1 s in P2 (the last tick adds no time).
    recordTicks(history, 21, [](int t, int) { return t < 5 ? 0 : t < 15 ? 1 : 2; });
    const std::vector<HistoryGuide> guides = historyGuides(history, 0);
    ASSERT_EQ(guides.size(), 3u);
    EXPECT_TRUE(guides[0].boost);
    EXPECT_EQ(guides[0].frequencyMhz, 3100);
    const std::vector<double> shares = residencyShares(history, 1);
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_NEAR(shares[0], 0.25, 1e-9);
    EXPECT_NEAR(shares[1], 0.5, 1e-9);
    EXPECT_NEAR(shares[2], 0.25, 1e-9);
}

TEST(HistoryWindow, ShowsEachNodeOnATabAndUpdatesOnlyWhileShown) {
    HistoryRecorder history(twoNodes(), 3000);
    recordTicks(history, 21, [](int t, int c) { return c == 3 ? 2 : t < 5 ? 0 : 1; });
    HistoryWindow window(history);
    auto* tabs = window.findChild<QTabWidget*>("historyTabs");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Node 1"));
    EXPECT_FALSE(window.updating());

    window.show();
    EXPECT_TRUE(window.updating());
    // Node 0 is on view: its lines are drawn, node 1's wait until it is chosen.
    auto lines = [&](const char* chart) {
        QList<QLineSeries*> found;
        for (QAbstractSeries* s : window.findChild<QChartView*>(chart)->chart()->series()) {
            if (auto* line = qobject_cast<QLineSeries*>(s)) found.append(line);
        }
        return found;
    };
    // Two cores and the boost state's line.
    ASSERT_EQ(lines("frequencyChart0").size(), 3);
    EXPECT_EQ(lines("frequencyChart0")[0]->count(), 21);
    EXPECT_EQ(lines("frequencyChart0")[2]->name(), QStringLiteral("Boost P0"));
    EXPECT_EQ(lines("loadChart0")[1]->count(), 11);
    EXPECT_EQ(lines("frequencyChart1")[0]->count(), 0);
    tabs->setCurrentIndex(1);
    EXPECT_EQ(lines("frequencyChart1")[1]->count(), 21);

    auto* axis = qobject_cast<QCategoryAxis*>(
        window.findChild<QChartView*>("frequencyChart0")->chart()->axes(Qt::Vertical).front());
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->categoriesLabels(), (QStringList{"P2 800", "P1 2500", "Boost 3100"}));

    // Node 1's second core spent all its time in P2.
    auto* bars = qobject_cast<QHorizontalPercentBarSeries*>(
        window.findChild<QChartView*>("residencyChart1")->chart()->series().front());
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->count(), 3);
    EXPECT_EQ(bars->barSets()[0]->label(), QStringLiteral("Boost P0"));
    EXPECT_EQ(bars->barSets()[2]->label(), QStringLiteral("P2 800 MHz"));
    EXPECT_DOUBLE_EQ(bars->barSets()[2]->at(1), 100.0);
    EXPECT_DOUBLE_EQ(bars->barSets()[0]->at(0), 25.0);

    window.hide();
    EXPECT_FALSE(window.updating());
    // Hidden, a new tick changes nothing on screen.
    recordTicks(history, 1, [](int, int) { return 1; });
    EXPECT_EQ(lines("frequencyChart1")[1]->count(), 21);
}

// A node of twelve cores, as the largest machines have: a colour of its own for every
// core, and the names in a column beside the lines, where a row below has no room.
TEST(HistoryWindow, TellsTwelveCoresOfANodeApart) {
    for (const int cores : {2, 12}) {
        SCOPED_TRACE(cores);
        std::vector<HistoryCore> node(static_cast<std::size_t>(cores));
        for (int i = 0; i < cores; ++i) {
            HistoryCore& c = node[static_cast<std::size_t>(i)];
            c.osIndex = i;
            c.coreInNode = i;
            c.pstates = {{0, 0, true}, {1, 2500, false}, {2, 800, false}};
        }
        HistoryRecorder history(node, 3000);
        HistoryWindow window(history);
        QChart* chart = window.findChild<QChartView*>("frequencyChart0")->chart();
        QSet<QRgb> colours;
        for (QAbstractSeries* s : chart->series()) {
            auto* line = qobject_cast<QLineSeries*>(s);
            if (line && line->name().startsWith(QStringLiteral("Core "))) colours.insert(line->pen().color().rgb());
        }
        EXPECT_EQ(colours.size(), cores);
        EXPECT_EQ(chart->legend()->alignment(), cores > 6 ? Qt::AlignRight : Qt::AlignBottom);
    }
}

} // namespace
} // namespace kestrune
