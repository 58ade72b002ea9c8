#include "ui/MinNodeWidget.h"

#include "ui/DisplayContext.h"
#include "ui/UI_Label.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QPalette>

namespace kestrune {

namespace {

// The value column takes all extra width; the caption column keeps its natural width.
constexpr int kValueColumnStretch = 10;

} // namespace

MinNodeWidget::MinNodeWidget(DisplayContext* context, const NodeInfo* node, QWidget* parent,
                             const NorthbridgeMaker& makeNorthbridge)
    : NodePanel(context, node, parent) {
    frame4Layout->setSpacing(1);
    frame4Layout->setColumnStretch(1, kValueColumnStretch);
    frame4Layout->setSizeConstraint(QLayout::SetMinimumSize);
    frame5Layout->setColumnStretch(1, kValueColumnStretch);

    const bool captions = nodeIndex_ % 2 == 0;
    int row = 0;
    if (nodeHasNorthbridge(*context_)) {
        if (captions) {
            auto* label = new UI_Label(frame4, "labelNorthBridge");
            frame4Layout->addWidget(label, 0, 0);
            captions_.append({label, -1});
        }
        addNorthbridge(makeNorthbridge, 1, QCoreApplication::translate("MinNodeWidget", "Out of memory"));
        row = 1;
    }

    for (const NodeCore& entry : visibleCores(*node)) {
        if (captions) {
            auto* label = new UI_Label(frame4, "labelCore");
            frame4Layout->addWidget(label, row, 0);
            captions_.append({label, entry.index});
        } else {
            m_emtpty->hide();
        }
        MinCoreWidget* core = addCore(entry.core, row++, 1);
        core->m_Frequency->setText(QString());
        core->m_Voltage->setText(QString());
    }
    // Height the window has to spare (its minimum is taller than a node of a few
    // cores) goes to an empty cell below the last line, so the lines keep their
    // own height and the panel stays dark to the window's edge.
    auto* filler = new QFrame(frame4);
    filler->setObjectName(QStringLiteral("m_filler"));
    QPalette dark = filler->palette();
    dark.setColor(QPalette::Window, Qt::black);
    filler->setPalette(dark);
    filler->setAutoFillBackground(true);
    filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    frame4Layout->addWidget(filler, row, 0, 1, 2);
    showTexts();
}

void MinNodeWidget::showTexts() {
    m_cpu_name->setText(QCoreApplication::translate("MinNodeWidget", "Node ") + QString::number(nodeIndex_));
    for (const Caption& caption : captions_) {
        caption.label->m_core->setText(caption.core < 0 ? QCoreApplication::translate("MinNodeWidget", "NB:")
                                                        : QCoreApplication::translate("MinNodeWidget", "Core") +
                                                              QLatin1Char(' ') + QString::number(caption.core) +
                                                              QLatin1Char(':'));
    }
}

void MinNodeWidget::changeEvent(QEvent* event) {
    UI_NodeMin::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) showTexts();
}

} // namespace kestrune
