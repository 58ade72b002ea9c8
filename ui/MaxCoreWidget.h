#pragma once

#include "ui/CoreReadings.h"
#include "ui/RefreshedPanel.h"
#include "ui/UI_CoreMax.h"

namespace kestrune {

struct CoreInfo;
struct DisplayContext;

// One core in the full view: frequency, voltage, utilization gauge and
// power-savings meter, refreshed every 200 ms. A text or picture is set only
// when its value changed, so steady readings repaint nothing.
class MaxCoreWidget : public UI_CoreMax, public RefreshedPanel {
    Q_OBJECT
public:
    // Refreshes run when the constructor returns.
    MaxCoreWidget(DisplayContext* context, const CoreInfo* core, QWidget* parent = nullptr);
    // The last utilization in percent; -1 before the first refresh.
    int utilization() const { return readings_.utilization(); }
    // The core's P-state list range, taken once at construction.
    FrequencyRange frequencyRange() const { return readings_.range(); }

public slots:
    void onGetCurrentInfo() override;

protected:
    void changeEvent(QEvent* event) override;
    void onRestingTick() override;

private:
    void showFrequency(int frequencyMhz);
    void showVoltage(float volts);

    DisplayContext* context_;
    const CoreInfo* core_;
    CoreReadings readings_;
};

} // namespace kestrune
