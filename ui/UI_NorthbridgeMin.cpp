/*
 * Builds the compact north-bridge widget from its generated form, sizes it, and reapplies the
 * form's texts whenever the language changes.
 */
#include "ui/UI_NorthbridgeMin.h"

#include <QEvent>

namespace kestrune {

UI_NorthbridgeMin::UI_NorthbridgeMin(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    if (name) setObjectName(QString::fromLatin1(name));
    setupUi(this);
    // Grows the widget to at least the form's minimum size hint, keeping any larger dimension.
    resize(size().expandedTo(minimumSizeHint()));
}

void UI_NorthbridgeMin::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateUi(this);
    QWidget::changeEvent(event);
}

} // namespace kestrune
