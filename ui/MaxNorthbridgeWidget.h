#pragma once

#include "ui/NorthbridgeReadings.h"
#include "ui/RefreshedPanel.h"
#include "ui/UI_NorthbridgeMax.h"

namespace kestrune {

struct DisplayContext;

// A node's north bridge in the full view. Its first refresh comes 400 ms after
// construction; start() runs it at the core panels' 200 ms.
class MaxNorthbridgeWidget : public UI_NorthbridgeMax, public RefreshedPanel {
    Q_OBJECT
public:
    // Parent before node, unlike the core panels.
    MaxNorthbridgeWidget(DisplayContext* context, QWidget* parent, int node);
    bool frequencyOnly() const { return readings_.frequencyOnly(); }

public slots:
    void onGetCurrentInfo() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void showFrequency(int frequencyMhz);
    void showVoltage(float volts);

    DisplayContext* context_;
    int node_;
    NorthbridgeReadings readings_;
};

} // namespace kestrune
