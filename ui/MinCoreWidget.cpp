#include "ui/MinCoreWidget.h"

#include "cpu/ProcessorModel.h"
#include "ui/DisplayContext.h"
#include "ui/PanelTexts.h"

namespace kestrune {

MinCoreWidget::MinCoreWidget(DisplayContext* context, const CoreInfo* core, QWidget* parent)
    : UI_CoreMin(parent), RefreshedPanel(context, kRefreshMs), context_(context), core_(core) {}

void MinCoreWidget::onGetCurrentInfo() {
    ProcessorModel& model = *context_->processorModel;
    const PstateRecord record = model.currentPstate(core_);
    const int frequency = model.frequencyMhz(core_, record);
    const float volts = model.coreVoltage(core_, record);
    const int utilization = model.utilization(core_);

    const CoreReadings::Changes changes = readings_.compact(frequency, volts, utilization);
    if (changes.frequencyMhz) m_Frequency->setText(panelText(frequencyDigits(*changes.frequencyMhz)));
    if (changes.volts) m_Voltage->setText(panelText(voltageDigits(*changes.volts)));
}

void MinCoreWidget::onRestingTick() {
    readings_.keepLoad(context_->processorModel->utilization(core_));
}

} // namespace kestrune
