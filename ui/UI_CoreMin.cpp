#include "ui/UI_CoreMin.h"

#include <QEvent>

namespace kestrune {

UI_CoreMin::UI_CoreMin(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    if (name) setObjectName(QString::fromLatin1(name));
    setupUi(this);
    resize(size().expandedTo(minimumSizeHint()));
}

void UI_CoreMin::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateUi(this);
    QWidget::changeEvent(event);
}

} // namespace kestrune
