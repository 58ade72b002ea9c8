#pragma once

#include "ui/NorthbridgeReadings.h"
#include "ui/RefreshedPanel.h"
#include "ui/UI_NorthbridgeMin.h"

namespace kestrune {

struct DisplayContext;

// A node's north bridge in the compact view: bare numbers, or "N/A" for the
// voltage of a north bridge without one of its own. First refresh as the full panel's.
class MinNorthbridgeWidget : public UI_NorthbridgeMin, public RefreshedPanel {
    Q_OBJECT
public:
    // Parent before node, unlike the core panels.
    MinNorthbridgeWidget(DisplayContext* context, QWidget* parent, int node);
    bool frequencyOnly() const { return readings_.frequencyOnly(); }

public slots:
    void onGetCurrentInfo() override;

private:
    DisplayContext* context_;
    int node_;
    NorthbridgeReadings readings_;
};

} // namespace kestrune
