#pragma once

#include "ui/CoreReadings.h"
#include "ui/UI_CoreMin.h"

class QTimer;

namespace kestrune {

struct CoreInfo;
struct DisplayContext;

// One core in the compact view: frequency and voltage as bare numbers (the
// node panel's column headings carry the units). The utilization is sampled
// and kept for the node average but not shown.
class MinCoreWidget : public UI_CoreMin {
    Q_OBJECT
public:
    // The timer runs when the constructor returns.
    MinCoreWidget(DisplayContext* context, const CoreInfo* core, QWidget* parent = nullptr);
    ~MinCoreWidget() override;

    void start();
    void stop();
    // The last utilization in percent; -1 before the first refresh.
    int utilization() const { return readings_.utilization(); }

public slots:
    void onGetCurrentInfo();

private:
    QTimer* timer_;
    DisplayContext* context_;
    const CoreInfo* core_;
    CoreReadings readings_;
};

} // namespace kestrune
