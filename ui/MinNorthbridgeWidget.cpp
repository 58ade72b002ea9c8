#include "ui/MinNorthbridgeWidget.h"

#include "cpu/ProcessorModel.h"
#include "ui/DisplayContext.h"
#include "ui/NorthbridgeSource.h"
#include "ui/PanelTexts.h"
#include "ui/PanelValues.h"


namespace kestrune {

namespace {

// The first refresh waits one period more than the core panels'.
constexpr int kFirstRefreshMs = 400;

} // namespace

MinNorthbridgeWidget::MinNorthbridgeWidget(DisplayContext* context, QWidget* parent, int node)
    : UI_NorthbridgeMin(parent),
      RefreshedPanel(context, kFirstRefreshMs),
      context_(context),
      node_(node),
      readings_(northbridgeShowsFrequencyOnly(*context->processorModel, context->processorFamily, node)) {
    if (readings_.frequencyOnly()) m_Voltage->setText(QStringLiteral("N/A"));
}

void MinNorthbridgeWidget::onGetCurrentInfo() {
    const NorthbridgeValues values = readNorthbridge(*context_->processorModel, context_->processorFamily, node_);
    const NorthbridgeReadings::Changes changes = readings_.update(values.frequencyMhz, values.volts);
    if (changes.volts) m_Voltage->setText(panelText(voltageDigits(*changes.volts)));
    if (changes.frequencyMhz) {
        const int frequency = *changes.frequencyMhz;
        m_Frequency->setText(frequency == 0 ? QString() : panelText(frequencyDigits(frequency)));
    }
}

} // namespace kestrune
