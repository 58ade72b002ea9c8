#include "ui/HistoryCharts.h"

#include "history/HistoryRecorder.h"

#include <algorithm>

namespace kestrune {

namespace {

constexpr double kNanosecondsPerMinute = 60e9;

bool valueOf(const HistoryReading& r, HistoryField field, double& value) {
    if (field == HistoryField::Frequency) {
        value = r.frequencyMhz;
        return true;
    }
    value = r.loadPercent;
    return r.loadPercent >= 0;
}

} // namespace

void historyPoints(const HistoryRecorder& history, int core, HistoryField field, std::size_t maxPoints,
                   QList<QPointF>& out) {
    out.clear();
    const std::size_t n = history.size();
    if (n == 0 || core < 0 || core >= history.coreCount()) return;
    const auto latest = history.at(core, n - 1).time.count();
    const auto minutes = [latest](const HistoryPoint& p) {
        return static_cast<double>(p.time.count() - latest) / kNanosecondsPerMinute;
    };
    // Two points per bucket.
    const std::size_t buckets = std::max<std::size_t>(maxPoints / 2, 1);
    if (n <= std::max<std::size_t>(maxPoints, 2)) {
        out.reserve(static_cast<qsizetype>(n));
        for (std::size_t i = 0; i < n; ++i) {
            const HistoryPoint p = history.at(core, i);
            double value = 0;
            if (valueOf(p.reading, field, value)) out.append(QPointF(minutes(p), value));
        }
        return;
    }
    out.reserve(static_cast<qsizetype>(buckets * 2));
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t begin = b * n / buckets;
        const std::size_t end = (b + 1) * n / buckets;
        QPointF low;
        QPointF high;
        std::size_t lowAt = 0;
        std::size_t highAt = 0;
        bool any = false;
        for (std::size_t i = begin; i < end; ++i) {
            const HistoryPoint p = history.at(core, i);
            double value = 0;
            if (!valueOf(p.reading, field, value)) continue;
            const QPointF point(minutes(p), value);
            if (!any || value < low.y()) {
                low = point;
                lowAt = i;
            }
            // The latest of equal highs: a flat bucket is drawn from its first tick to its last.
            if (!any || value >= high.y()) {
                high = point;
                highAt = i;
            }
            any = true;
        }
        if (!any) continue;
        if (lowAt == highAt) {
            out.append(low);
        } else if (lowAt < highAt) {
            out.append(low);
            out.append(high);
        } else {
            out.append(high);
            out.append(low);
        }
    }
}

std::vector<HistoryGuide> historyGuides(const HistoryRecorder& history, int core) {
    std::vector<HistoryGuide> guides;
    if (core < 0 || core >= history.coreCount()) return guides;
    for (const HistoryPstate& p : history.core(core).pstates) {
        HistoryGuide guide{p.number, p.frequencyMhz, p.boost};
        if (p.boost && p.frequencyMhz == 0) {
            for (std::size_t i = 0; i < history.size(); ++i) {
                const HistoryReading r = history.at(core, i).reading;
                if (r.boost && r.pstate == p.number) guide.frequencyMhz = std::max(guide.frequencyMhz, r.frequencyMhz);
            }
        }
        if (guide.frequencyMhz > 0) guides.push_back(guide);
    }
    return guides;
}

std::vector<double> residencyShares(const HistoryRecorder& history, int core) {
    std::vector<double> shares;
    if (core < 0 || core >= history.coreCount()) return shares;
    const double elapsed = history.elapsedSeconds();
    const HistoryCore& c = history.core(core);
    for (const HistoryPstate& p : c.pstates) {
        shares.push_back(elapsed > 0 ? history.residencySeconds(core, p.number) / elapsed : 0.0);
    }
    return shares;
}

} // namespace kestrune
