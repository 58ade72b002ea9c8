#pragma once

#include "ui/CoreReadings.h"
#include "ui/RefreshedPanel.h"
#include "ui/UI_CoreMin.h"

namespace kestrune {

struct CoreInfo;
struct DisplayContext;

// One core in the compact view: frequency and voltage as bare numbers (the
// node panel's column headings carry the units). The utilization is sampled
// and kept for the node average but not shown.
class MinCoreWidget : public UI_CoreMin, public RefreshedPanel {
    Q_OBJECT
public:
    // Refreshes run when the constructor returns.
    MinCoreWidget(DisplayContext* context, const CoreInfo* core, QWidget* parent = nullptr);
    // The last utilization in percent; -1 before the first refresh.
    int utilization() const { return readings_.utilization(); }

public slots:
    void onGetCurrentInfo() override;

protected:
    void onRestingTick() override;

private:
    DisplayContext* context_;
    const CoreInfo* core_;
    CoreReadings readings_;
};

} // namespace kestrune
