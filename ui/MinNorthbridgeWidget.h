#pragma once

#include "ui/NorthbridgeReadings.h"
#include "ui/UI_NorthbridgeMin.h"

class QTimer;

namespace kestrune {

struct DisplayContext;

// A node's north bridge in the compact view: bare numbers, or "N/A" for the
// voltage of a north bridge without one of its own. First tick as the full panel's.
class MinNorthbridgeWidget : public UI_NorthbridgeMin {
    Q_OBJECT
public:
    // Parent before node, unlike the core panels.
    MinNorthbridgeWidget(DisplayContext* context, QWidget* parent, int node);
    ~MinNorthbridgeWidget() override;

    void start();
    void stop();
    bool frequencyOnly() const { return readings_.frequencyOnly(); }

public slots:
    void onGetCurrentInfo();

private:
    DisplayContext* context_;
    int node_;
    QTimer* timer_;
    NorthbridgeReadings readings_;
};

} // namespace kestrune
