#include "ui/UI_NorthbridgeMax.h"

#include <QEvent>

namespace kestrune {

UI_NorthbridgeMax::UI_NorthbridgeMax(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    if (name) setObjectName(QString::fromLatin1(name));
    setupUi(this);
    resize(size().expandedTo(minimumSizeHint()));
}

void UI_NorthbridgeMax::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateUi(this);
    QWidget::changeEvent(event);
}

} // namespace kestrune
