#include "ui/HistoryWindow.h"

#include "history/HistoryRecorder.h"
#include "ui/HistoryCharts.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHorizontalPercentBarSeries>
#include <QLegendMarker>
#include <QLineSeries>
#include <QTabWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

namespace kestrune {

namespace {

constexpr double kWindowMinutes = 10.0;
// Lines of more points than the plot is wide look no different, and cost more.
constexpr int kMinPoints = 64;
// A bar chart several hundred pixels wide: a fifth of a percent is about a pixel.
constexpr double kShareStepPercent = 0.2;

// One colour per core of a node, told apart at a glance (the theme's own repeat after five).
// Twelve: as many cores as the largest node the program knows of.
const QColor kCoreColours[] = {{0x1f, 0x77, 0xb4}, {0xff, 0x7f, 0x0e}, {0x2c, 0xa0, 0x2c}, {0x94, 0x67, 0xbd},
                               {0x8c, 0x56, 0x4b}, {0xe3, 0x77, 0xc2}, {0x7f, 0x7f, 0x7f}, {0x17, 0xbe, 0xcf},
                               {0xbc, 0xbd, 0x22}, {0x39, 0x3b, 0x79}, {0x8c, 0x6d, 0x31}, {0x63, 0x79, 0x39}};
// More cores than this in a node and a row of legend entries below a chart leaves no room
// for their names, and the residency chart's rows none for theirs at the usual size.
constexpr std::size_t kRoomyNodeCores = 6;

QChartView* chartView(QWidget* parent, const QString& name) {
    auto* chart = new QChart;
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->legend()->setAlignment(Qt::AlignBottom);
    // Redrawn once a second with new points: animating them would redraw them all the time.
    chart->setAnimationOptions(QChart::NoAnimation);
    auto* view = new QChartView(chart, parent);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing, false);
    view->setMinimumSize(360, 240);
    return view;
}

QValueAxis* timeAxis() {
    auto* axis = new QValueAxis;
    axis->setRange(-kWindowMinutes, 0.0);
    axis->setTickCount(6);
    axis->setLabelFormat(QStringLiteral("%.0f"));
    return axis;
}

} // namespace

struct HistoryWindow::NodeCharts {
    int node = 0;
    std::vector<int> cores;  // recorder indices
    QChartView* frequency = nullptr;
    QChartView* load = nullptr;
    QChartView* residency = nullptr;
    QValueAxis* frequencyTime = nullptr;
    QCategoryAxis* frequencyAxis = nullptr;  // its labels and grid lines are the P-states
    QValueAxis* loadTime = nullptr;
    QValueAxis* loadAxis = nullptr;
    std::vector<QLineSeries*> frequencyLines;
    std::vector<QLineSeries*> loadLines;
    std::map<int, QLineSeries*> boostLines;  // by P-state number
    QHorizontalPercentBarSeries* shares = nullptr;
    std::vector<QBarSet*> shareSets;  // one per P-state of the first core's list
    QBarCategoryAxis* shareCores = nullptr;
    std::vector<HistoryGuide> guides;  // as the frequency axis shows them
    std::vector<double> shownShares;   // as the bars show them, core after core
    std::vector<double> wantedShares;  // reused
};

HistoryWindow::HistoryWindow(const HistoryRecorder& history, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history), tabs_(new QTabWidget(this)), timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("HistoryWindow"));
    tabs_->setObjectName(QStringLiteral("historyTabs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(tabs_);

    std::map<int, std::vector<int>> coresOfNode;
    for (int c = 0; c < history_.coreCount(); ++c) coresOfNode[history_.core(c).node].push_back(c);
    nodes_.reserve(coresOfNode.size());
    for (const auto& [node, cores] : coresOfNode) makeNode(node, cores);

    connect(timer_, &QTimer::timeout, this, &HistoryWindow::refresh);
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        if (isVisible()) refresh();
    });
    retranslate();
    resize(1000, 720);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::makeNode(int node, const std::vector<int>& cores) {
    NodeCharts charts;
    charts.node = node;
    charts.cores = cores;
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    const QString suffix = QString::number(node);
    charts.frequency = chartView(page, QStringLiteral("frequencyChart") + suffix);
    charts.load = chartView(page, QStringLiteral("loadChart") + suffix);
    charts.residency = chartView(page, QStringLiteral("residencyChart") + suffix);
    grid->addWidget(charts.frequency, 0, 0);
    grid->addWidget(charts.load, 0, 1);
    grid->addWidget(charts.residency, 1, 0, 1, 2);
    const bool crowded = cores.size() > kRoomyNodeCores;
    grid->setRowStretch(0, crowded ? 1 : 3);
    grid->setRowStretch(1, crowded ? 1 : 2);

    QChart* frequency = charts.frequency->chart();
    charts.frequencyTime = timeAxis();
    charts.frequencyAxis = new QCategoryAxis;
    charts.frequencyAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    frequency->addAxis(charts.frequencyTime, Qt::AlignBottom);
    frequency->addAxis(charts.frequencyAxis, Qt::AlignLeft);
    QChart* load = charts.load->chart();
    charts.loadTime = timeAxis();
    charts.loadAxis = new QValueAxis;
    charts.loadAxis->setRange(0, 100);
    charts.loadAxis->setLabelFormat(QStringLiteral("%d"));
    load->addAxis(charts.loadTime, Qt::AlignBottom);
    load->addAxis(charts.loadAxis, Qt::AlignLeft);
    for (std::size_t i = 0; i < cores.size(); ++i) {
        const auto add = [&](QChart* chart, QValueAxis* x, QAbstractAxis* y) {
            auto* line = new QLineSeries;
            chart->addSeries(line);
            line->attachAxis(x);
            line->attachAxis(y);
            return line;
        };
        charts.frequencyLines.push_back(add(frequency, charts.frequencyTime, charts.frequencyAxis));
        charts.loadLines.push_back(add(load, charts.loadTime, charts.loadAxis));
        // One colour per core in both charts: the load chart's legend is the frequency chart's.
        // Thin lines: a wider pen goes through the stroker, which costs most of a redraw.
        QPen pen(kCoreColours[i % std::size(kCoreColours)]);
        pen.setWidth(1);
        charts.frequencyLines.back()->setPen(pen);
        charts.loadLines.back()->setPen(pen);
    }
    load->legend()->hide();
    // A column of names beside the lines, one a core.
    if (crowded) frequency->legend()->setAlignment(Qt::AlignRight);

    QChart* residency = charts.residency->chart();
    charts.shares = new QHorizontalPercentBarSeries;
    charts.shares->setBarWidth(0.7);
    const std::vector<HistoryPstate>& pstates = history_.core(cores.front()).pstates;
    for (std::size_t k = 0; k < pstates.size(); ++k) {
        auto* set = new QBarSet(QString());
        charts.shareSets.push_back(set);
        charts.shares->append(set);
    }
    residency->addSeries(charts.shares);
    charts.shareCores = new QBarCategoryAxis;
    auto* shareAxis = new QValueAxis;
    shareAxis->setRange(0, 100);
    shareAxis->setLabelFormat(QStringLiteral("%d %%"));
    residency->addAxis(charts.shareCores, Qt::AlignLeft);
    residency->addAxis(shareAxis, Qt::AlignBottom);
    charts.shares->attachAxis(charts.shareCores);
    charts.shares->attachAxis(shareAxis);
    residency->legend()->setAlignment(Qt::AlignRight);
    if (crowded) {
        QFont small = charts.shareCores->labelsFont();
        small.setPointSizeF(small.pointSizeF() * 0.8);
        charts.shareCores->setLabelsFont(small);
    }

    tabs_->addTab(page, QString());
    nodes_.push_back(std::move(charts));
}

void HistoryWindow::retranslate() {
    setWindowTitle(tr("History - ORV Kestrune"));
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
        NodeCharts& charts = nodes_[n];
        tabs_->setTabText(static_cast<int>(n), tr("Node %1").arg(charts.node));
        charts.frequency->chart()->setTitle(tr("Frequency (MHz)"));
        charts.load->chart()->setTitle(tr("Load (%)"));
        charts.residency->chart()->setTitle(tr("Time in each P-state since the start"));
        charts.frequencyTime->setTitleText(tr("Minutes"));
        charts.loadTime->setTitleText(tr("Minutes"));
        QStringList coreNames;
        for (std::size_t i = 0; i < charts.cores.size(); ++i) {
            const QString name = tr("Core %1").arg(history_.core(charts.cores[i]).coreInNode);
            charts.frequencyLines[i]->setName(name);
            charts.loadLines[i]->setName(name);
            coreNames.append(name);
        }
        charts.shareCores->setCategories(coreNames);
        const std::vector<HistoryPstate>& pstates = history_.core(charts.cores.front()).pstates;
        for (std::size_t k = 0; k < charts.shareSets.size(); ++k) {
            const HistoryPstate& p = pstates[k];
            charts.shareSets[k]->setLabel(p.boost ? tr("Boost P%1").arg(p.number)
                                                  : tr("P%1 %2 MHz").arg(p.number).arg(p.frequencyMhz));
        }
        for (const auto& [number, line] : charts.boostLines) line->setName(tr("Boost P%1").arg(number));
        // The frequency axis' labels are remade with their texts on the next refresh.
        charts.guides.clear();
    }
    if (isVisible()) refresh();
}

bool HistoryWindow::updating() const {
    return timer_->isActive();
}

void HistoryWindow::refresh() {
    const int index = tabs_->currentIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return;
    refreshNode(nodes_[static_cast<std::size_t>(index)]);
}

void HistoryWindow::refreshNode(NodeCharts& charts) {
    // The time axes cover what is held, in whole minutes: the first minutes after the
    // start fill the chart rather than its right-hand edge.
    double minutes = 1.0;
    if (history_.size() > 1) {
        const auto span = history_.at(0, history_.size() - 1).time - history_.at(0, 0).time;
        minutes = std::clamp(std::ceil(static_cast<double>(span.count()) / 60e9), 1.0, kWindowMinutes);
    }
    if (charts.frequencyTime->min() != -minutes) {
        charts.frequencyTime->setRange(-minutes, 0.0);
        charts.loadTime->setRange(-minutes, 0.0);
        const int ticks = minutes <= 5 ? static_cast<int>(minutes) + 1 : 6;
        charts.frequencyTime->setTickCount(ticks < 3 ? 5 : ticks);
        charts.loadTime->setTickCount(ticks < 3 ? 5 : ticks);
        charts.frequencyTime->setLabelFormat(ticks < 3 ? QStringLiteral("%.2g") : QStringLiteral("%.0f"));
        charts.loadTime->setLabelFormat(ticks < 3 ? QStringLiteral("%.2g") : QStringLiteral("%.0f"));
    }

    const int width = std::max(charts.frequency->chart()->plotArea().toRect().width() / 2, kMinPoints);
    for (std::size_t i = 0; i < charts.cores.size(); ++i) {
        historyPoints(history_, charts.cores[i], HistoryField::Frequency, static_cast<std::size_t>(width), points_);
        charts.frequencyLines[i]->replace(points_);
        historyPoints(history_, charts.cores[i], HistoryField::Load, static_cast<std::size_t>(width), points_);
        charts.loadLines[i]->replace(points_);
    }

    // The guides change only when a boost state is first seen.
    const std::vector<HistoryGuide> guides = historyGuides(history_, charts.cores.front());
    const bool sameGuides = guides.size() == charts.guides.size() &&
                            std::equal(guides.begin(), guides.end(), charts.guides.begin(), [](auto& a, auto& b) {
                                return a.number == b.number && a.frequencyMhz == b.frequencyMhz;
                            });
    if (!sameGuides) {
        charts.guides = guides;
        QCategoryAxis* axis = charts.frequencyAxis;
        for (const QString& label : axis->categoriesLabels()) axis->remove(label);
        int top = 0;
        int bottom = guides.empty() ? 0 : guides.front().frequencyMhz;
        for (const HistoryGuide& g : guides) {
            top = std::max(top, g.frequencyMhz);
            bottom = std::min(bottom, g.frequencyMhz);
        }
        // Room for a frequency outside the list (a transition's intermediate step).
        for (const int core : charts.cores) {
            for (std::size_t p = 0; p < history_.size(); p += 50) {
                const int mhz = history_.at(core, p).reading.frequencyMhz;
                top = std::max(top, mhz);
                if (mhz > 0) bottom = std::min(bottom, mhz);
            }
        }
        // The lowest P-state sits a little above the chart's foot, not on it.
        const double margin = std::max(top - bottom, 200) * 0.1;
        const double foot = std::max(0.0, bottom - margin);
        axis->setStartValue(foot);
        // Lowest first: a category axis wants its end values rising.
        std::vector<HistoryGuide> rising = guides;
        std::sort(rising.begin(), rising.end(), [](auto& a, auto& b) { return a.frequencyMhz < b.frequencyMhz; });
        for (const HistoryGuide& g : rising) {
            const QString label = g.boost ? tr("Boost %1").arg(g.frequencyMhz)
                                          : tr("P%1 %2").arg(g.number).arg(g.frequencyMhz);
            if (!axis->categoriesLabels().contains(label)) axis->append(label, g.frequencyMhz);
        }
        axis->setRange(foot, top > 0 ? top + margin : 1000);
        // A boost state is marked by a dashed line of its own.
        for (const HistoryGuide& g : guides) {
            if (!g.boost || charts.boostLines.count(g.number)) continue;
            auto* line = new QLineSeries;
            QPen pen(QColor(200, 30, 30));
            pen.setStyle(Qt::DashLine);
            pen.setWidth(2);
            line->setPen(pen);
            line->setName(tr("Boost P%1").arg(g.number));
            charts.frequency->chart()->addSeries(line);
            line->attachAxis(charts.frequencyTime);
            line->attachAxis(charts.frequencyAxis);
            charts.boostLines[g.number] = line;
            // The axis names it already; the legend is the cores'.
            for (QLegendMarker* marker : charts.frequency->chart()->legend()->markers(line)) marker->setVisible(false);
        }
        for (const auto& [number, line] : charts.boostLines) {
            for (const HistoryGuide& g : guides) {
                if (g.boost && g.number == number) {
                    const double y = g.frequencyMhz;
                    line->replace(QList<QPointF>{{-kWindowMinutes, y}, {0.0, y}});
                }
            }
        }
    }

    // The bars move by less than a pixel a second once the program has run a while:
    // they are redrawn only when some share moved by more than that.
    std::vector<double>& wanted = charts.wantedShares;
    wanted.clear();
    for (std::size_t i = 0; i < charts.cores.size(); ++i) {
        const std::vector<double> shares = residencyShares(history_, charts.cores[i]);
        for (std::size_t k = 0; k < charts.shareSets.size(); ++k) wanted.push_back(k < shares.size() ? shares[k] : 0.0);
    }
    bool moved = wanted.size() != charts.shownShares.size();
    for (std::size_t n = 0; !moved && n < wanted.size(); ++n) {
        moved = std::abs(wanted[n] - charts.shownShares[n]) * 100.0 >= kShareStepPercent;
    }
    if (!moved) return;
    charts.shownShares = wanted;
    for (std::size_t i = 0; i < charts.cores.size(); ++i) {
        for (std::size_t k = 0; k < charts.shareSets.size(); ++k) {
            QBarSet* set = charts.shareSets[k];
            const double value = wanted[i * charts.shareSets.size() + k] * 100.0;
            if (static_cast<qsizetype>(i) < set->count()) {
                set->replace(static_cast<qsizetype>(i), value);
            } else {
                set->append(value);
            }
        }
    }
}

void HistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    timer_->start(kUpdateMs);
}

void HistoryWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

void HistoryWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

} // namespace kestrune
