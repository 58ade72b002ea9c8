#include "ui/MaxNodeWidget.h"

#include "ui/DisplayContext.h"

#include <QCoreApplication>
#include <QEvent>

namespace kestrune {

MaxNodeWidget::MaxNodeWidget(DisplayContext* context, const NodeInfo* node, QWidget* parent,
                             const NorthbridgeMaker& makeNorthbridge)
    : NodePanel(context, node, parent) {
    showHeading();
    int row = 0;
    if (nodeHasNorthbridge(*context_)) {
        addNorthbridge(makeNorthbridge, 0, QCoreApplication::translate("MaxNodeWidget", "Out of memory"));
        // The core rows start below the north bridge's place even when it is missing.
        row = 1;
    }
    for (const NodeCore& entry : visibleCores(*node)) {
        MaxCoreWidget* core = addCore(entry.core, row++, 0);
        core->m_frequency->setText(QString());
        core->m_voltage->setText(QString());
        core->m_core->setText(QString::number(entry.index));
    }
}

void MaxNodeWidget::showHeading() {
    m_cpu_name->setText(QCoreApplication::translate("MaxNodeWidget", "Node ") + QString::number(nodeIndex_));
}

void MaxNodeWidget::changeEvent(QEvent* event) {
    UI_NodeMax::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) showHeading();
}

} // namespace kestrune
