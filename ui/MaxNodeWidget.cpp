#include "ui/MaxNodeWidget.h"

#include "hw/ProcessorTopology.h"
#include "ui/DisplayContext.h"
#include "ui/MaxCoreWidget.h"
#include "ui/MaxNorthbridgeWidget.h"
#include "ui/NodePanelParts.h"
#include "ui/PanelValues.h"

#include <QCoreApplication>
#include <QEvent>

#include <new>

namespace kestrune {

MaxNodeWidget::MaxNodeWidget(DisplayContext* context, const NodeInfo* node, QWidget* parent,
                             const NorthbridgeMaker& makeNorthbridge)
    : UI_NodeMax(parent), context_(context), nodeIndex_(node->nodeIndex) {
    showHeading();
    m_cpu_name->setToolTip(nodeToolTip(*context_, *node));

    int row = 0;
    if (nodeHasNorthbridge(*context_)) {
        MaxNorthbridgeWidget* northbridge = nullptr;
        try {
            northbridge = makeNorthbridge ? makeNorthbridge(context_, frame4, nodeIndex_)
                                          : new MaxNorthbridgeWidget(context_, frame4, nodeIndex_);
        } catch (const std::bad_alloc&) {
            northbridge = nullptr;
        }
        if (northbridge) {
            frame4Layout->addWidget(northbridge, 0, 0);
            northbridge_ = northbridge;
        } else {
            showOutOfMemory(this, QCoreApplication::translate("MaxNodeWidget", "Out of memory"));
        }
        // The core rows start below the north bridge's place even when it is missing.
        row = 1;
    }

    for (const NodeCore& entry : visibleCores(*node)) {
        auto* core = new MaxCoreWidget(context_, entry.core, frame4);
        frame4Layout->addWidget(core, row++, 0);
        core->m_frequency->setText(QString());
        core->m_voltage->setText(QString());
        core->m_core->setText(QString::number(entry.index));
        cores_.append(core);
    }
}

MaxNodeWidget::~MaxNodeWidget() {
    cores_.clear();
}

MaxNorthbridgeWidget* MaxNodeWidget::northbridgeWidget() const {
    return northbridge_;
}

int MaxNodeWidget::averageUtilization() const {
    std::vector<int> utilizations;
    utilizations.reserve(static_cast<std::size_t>(cores_.size()));
    for (const MaxCoreWidget* core : cores_) utilizations.push_back(core->utilization());
    return kestrune::averageUtilization(utilizations);
}

void MaxNodeWidget::startTimers() {
    for (MaxCoreWidget* core : cores_) core->start();
    if (northbridge_) northbridge_->start();
}

void MaxNodeWidget::stopTimers() {
    for (MaxCoreWidget* core : cores_) core->stop();
    if (northbridge_) northbridge_->stop();
}

void MaxNodeWidget::showHeading() {
    m_cpu_name->setText(QCoreApplication::translate("MaxNodeWidget", "Node ") + QString::number(nodeIndex_));
}

void MaxNodeWidget::changeEvent(QEvent* event) {
    UI_NodeMax::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) showHeading();
}

} // namespace kestrune
