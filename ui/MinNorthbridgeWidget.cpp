#include "ui/MinNorthbridgeWidget.h"

#include "cpu/ProcessorModel.h"
#include "ui/DisplayContext.h"
#include "ui/NorthbridgeSource.h"
#include "ui/PanelTexts.h"
#include "ui/PanelValues.h"

#include <QTimer>

namespace kestrune {

namespace {

constexpr int kFirstRefreshMs = 400;
constexpr int kRefreshMs = 200;

} // namespace

MinNorthbridgeWidget::MinNorthbridgeWidget(DisplayContext* context, QWidget* parent, int node)
    : UI_NorthbridgeMin(parent),
      context_(context),
      node_(node),
      timer_(new QTimer(this)),
      readings_(northbridgeShowsFrequencyOnly(*context->processorModel, context->processorFamily, node)) {
    connect(timer_, &QTimer::timeout, this, &MinNorthbridgeWidget::onGetCurrentInfo);
    timer_->start(kFirstRefreshMs);
    if (readings_.frequencyOnly()) m_Voltage->setText(QStringLiteral("N/A"));
}

MinNorthbridgeWidget::~MinNorthbridgeWidget() {
    stop();
}

void MinNorthbridgeWidget::start() {
    timer_->start(kRefreshMs);
}

void MinNorthbridgeWidget::stop() {
    timer_->stop();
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
