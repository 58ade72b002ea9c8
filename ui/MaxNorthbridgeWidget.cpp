#include "ui/MaxNorthbridgeWidget.h"

#include "cpu/ProcessorModel.h"
#include "ui/DisplayContext.h"
#include "ui/NorthbridgeSource.h"
#include "ui/PanelTexts.h"
#include "ui/PanelValues.h"

#include <QCoreApplication>
#include <QEvent>

namespace kestrune {

namespace {

// The first refresh waits one period more than the core panels'.
constexpr int kFirstRefreshMs = 400;

// Collapsed, not hidden: the label stays in the widget tree with no room to show in.
void collapse(QWidget* widget) {
    widget->setMaximumSize(0, 0);
}

} // namespace

MaxNorthbridgeWidget::MaxNorthbridgeWidget(DisplayContext* context, QWidget* parent, int node)
    : UI_NorthbridgeMax(parent),
      RefreshedPanel(context, kFirstRefreshMs),
      context_(context),
      node_(node),
      readings_(northbridgeShowsFrequencyOnly(*context->processorModel, context->processorFamily, node)) {
    if (readings_.frequencyOnly()) {
        collapse(m_Frequency);
        collapse(m_FrequencyLabel);
        collapse(m_Voltage);
        collapse(m_VoltageLabel);
    } else {
        collapse(m_FrequencyCentered);
        collapse(m_FrequencyLabelCentered);
    }
}

void MaxNorthbridgeWidget::onGetCurrentInfo() {
    const NorthbridgeValues values = readNorthbridge(*context_->processorModel, context_->processorFamily, node_);
    const NorthbridgeReadings::Changes changes = readings_.update(values.frequencyMhz, values.volts);
    if (changes.volts) showVoltage(*changes.volts);
    if (changes.frequencyMhz) showFrequency(*changes.frequencyMhz);
}

void MaxNorthbridgeWidget::showVoltage(float volts) {
    m_Voltage->setText(panelText(voltageDigits(volts)) + QLatin1Char(' ') +
                       QCoreApplication::translate("MaxNorthbridgeWidget", "V"));
}

void MaxNorthbridgeWidget::showFrequency(int frequencyMhz) {
    // A frequency of 0 means there is nothing to show, rather than "0 MHz".
    const QString text = frequencyMhz == 0 ? QString()
                                           : panelText(frequencyDigits(frequencyMhz)) + QLatin1Char(' ') +
                                                 QCoreApplication::translate("MaxNorthbridgeWidget", "MHz");
    (readings_.frequencyOnly() ? m_FrequencyCentered : m_Frequency)->setText(text);
}

void MaxNorthbridgeWidget::changeEvent(QEvent* event) {
    UI_NorthbridgeMax::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    // The units follow the new language at once; the values stay as they were.
    if (readings_.frequencyMhz() != -1) showFrequency(readings_.frequencyMhz());
    if (!readings_.frequencyOnly() && readings_.volts() != -1.0f) showVoltage(readings_.volts());
}

} // namespace kestrune
