#include "ui/MaxCoreWidget.h"

#include "cpu/ProcessorModel.h"
#include "ui/DisplayContext.h"
#include "ui/Images.h"
#include "ui/PanelTexts.h"

#include <QCoreApplication>
#include <QEvent>

namespace kestrune {

namespace {

FrequencyRange listRange(ProcessorModel& model, const CoreInfo* core) {
    std::vector<int> frequencies;
    for (const PstateRecord& record : model.pstateList(core)) frequencies.push_back(model.frequencyMhz(core, record));
    return kestrune::frequencyRange(frequencies);
}

// A lookup that finds nothing leaves the picture as it is.
void setPicture(QLabel* label, const QPixmap& picture) {
    if (!picture.isNull()) label->setPixmap(picture);
}

} // namespace

MaxCoreWidget::MaxCoreWidget(DisplayContext* context, const CoreInfo* core, QWidget* parent)
    : UI_CoreMax(parent), RefreshedPanel(context, kRefreshMs), context_(context), core_(core) {
    readings_.setRange(listRange(*context_->processorModel, core_));
    // The readings' labels sit at fixed places in a frame without a layout. Held at
    // their size, a new text or picture asks for no layout pass, only its own repaint.
    for (QLabel* label : {m_frequency, m_voltage, m_utilization, m_power_meter}) label->setFixedSize(label->size());
    // The gauge and meter pictures cover their labels whole: the background under
    // them (the same picture) need not be painted first.
    m_utilization->setAttribute(Qt::WA_OpaquePaintEvent);
    m_power_meter->setAttribute(Qt::WA_OpaquePaintEvent);
}

void MaxCoreWidget::onGetCurrentInfo() {
    ProcessorModel& model = *context_->processorModel;
    const PstateRecord record = model.currentPstate(core_);
    const int frequency = model.frequencyMhz(core_, record);
    const float volts = model.coreVoltage(core_, record);
    const int utilization = model.utilization(core_);

    const CoreReadings::Changes changes = readings_.full(frequency, volts, utilization);
    if (changes.frequencyMhz) showFrequency(*changes.frequencyMhz);
    if (changes.volts) showVoltage(*changes.volts);
    // Without the picture store (the main window reports that) the pictures stay as they are.
    if (const Images* images = context_->images) {
        if (changes.gaugePicture) setPicture(m_utilization, images->utilizationImage(*changes.gaugePicture));
        if (changes.meterPicture) setPicture(m_power_meter, images->powerSavingsImage(*changes.meterPicture));
    }
}

void MaxCoreWidget::showFrequency(int frequencyMhz) {
    m_frequency->setText(panelText(frequencyDigits(frequencyMhz)) +
                         QCoreApplication::translate("MaxCoreWidget", "MHz"));
}

void MaxCoreWidget::showVoltage(float volts) {
    m_voltage->setText(panelText(voltageDigits(volts)) + QCoreApplication::translate("MaxCoreWidget", "V"));
}

void MaxCoreWidget::changeEvent(QEvent* event) {
    UI_CoreMax::changeEvent(event);
    // The units follow the new language at once; the values stay as they were.
    if (event->type() == QEvent::LanguageChange && readings_.frequencyMhz() != -1) {
        showFrequency(readings_.frequencyMhz());
        showVoltage(readings_.volts());
    }
}

void MaxCoreWidget::onRestingTick() {
    readings_.keepLoad(context_->processorModel->utilization(core_));
}

} // namespace kestrune
