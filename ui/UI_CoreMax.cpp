#include "ui/UI_CoreMax.h"

#include <QEvent>

namespace kestrune {

UI_CoreMax::UI_CoreMax(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    if (name) setObjectName(QString::fromLatin1(name));
    setupUi(this);
    // The core number's background is the palette's text colour, which no form property sets.
    m_core->setBackgroundRole(QPalette::Text);
    m_core->setAutoFillBackground(true);
    resize(size().expandedTo(minimumSizeHint()));
}

void UI_CoreMax::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateUi(this);
    QWidget::changeEvent(event);
}

} // namespace kestrune
