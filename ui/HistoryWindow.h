#pragma once

#include <QList>
#include <QWidget>

#include <vector>

class QChart;
class QChartView;
class QHorizontalPercentBarSeries;
class QLineSeries;
class QTabWidget;
class QTimer;

namespace kestrune {

class HistoryRecorder;

// A top-level window of what the recorder holds: per node, a frequency chart
// with a line per core over the last ten minutes (its P-states as guide lines,
// boost states as a line of their own), a load chart beside it, and below them
// each core's share of time in each P-state since the start. Nodes are tabs, so
// a machine of many nodes stays readable.
//
// It follows the recorder once a second while it is shown and only the node on
// view; hidden, it does no work at all.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kUpdateMs = 1000;

    // The recorder must outlive the window.
    explicit HistoryWindow(const HistoryRecorder& history, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    bool updating() const;

public slots:
    // Redraws the node on view from the recorder.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct NodeCharts;

    void makeNode(int node, const std::vector<int>& cores);
    void refreshNode(NodeCharts& charts);
    void retranslate();

    const HistoryRecorder& history_;
    QTabWidget* tabs_;
    QTimer* timer_;
    std::vector<NodeCharts> nodes_;
    QList<QPointF> points_;  // reused for every series
};

} // namespace kestrune
