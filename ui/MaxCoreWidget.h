#pragma once

#include "ui/CoreReadings.h"
#include "ui/UI_CoreMax.h"

class QTimer;

namespace kestrune {

struct CoreInfo;
struct DisplayContext;

// One core in the full view: frequency, voltage, utilization gauge and
// power-savings meter, refreshed by the widget's own 200 ms timer. A text or
// picture is set only when its value changed, so steady readings repaint nothing.
class MaxCoreWidget : public UI_CoreMax {
    Q_OBJECT
public:
    // The timer runs when the constructor returns.
    MaxCoreWidget(DisplayContext* context, const CoreInfo* core, QWidget* parent = nullptr);
    ~MaxCoreWidget() override;

    void start();
    void stop();
    // The last utilization in percent; -1 before the first refresh.
    int utilization() const { return readings_.utilization(); }
    // The core's P-state list range, taken once at construction.
    FrequencyRange frequencyRange() const { return readings_.range(); }

public slots:
    void onGetCurrentInfo();

protected:
    void changeEvent(QEvent* event) override;

private:
    void showFrequency(int frequencyMhz);
    void showVoltage(float volts);

    QTimer* timer_;
    DisplayContext* context_;
    const CoreInfo* core_;
    CoreReadings readings_;
};

} // namespace kestrune
