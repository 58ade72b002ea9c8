#include "ui/UI_Main.h"

#include <QEvent>
#include <QtGlobal>

namespace kestrune {

UI_Main::UI_Main(QWidget* parent, const char* name, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    if (name) setObjectName(QString::fromLatin1(name));
    // The form connects the actions and the stack; uic cannot connect an action group.
    setupUi(this);
    resize(size().expandedTo(minimumSizeHint()));
    connect(viewActionGroup, &QActionGroup::triggered, this, &UI_Main::changeView);
}

void UI_Main::onQuit() {
    qWarning("UI_Main::onQuit(): Not implemented yet");
}

void UI_Main::onHelp() {
    qWarning("UI_Main::onHelp(): Not implemented yet");
}

void UI_Main::onAbout() {
    qWarning("UI_Main::onAbout(): Not implemented yet");
}

void UI_Main::onHide() {
    qWarning("UI_Main::onHide(): Not implemented yet");
}

void UI_Main::mainframe_destroyed(QObject*) {
    qWarning("UI_Main::mainframe_destroyed(QObject*): Not implemented yet");
}

void UI_Main::aboutToShow() {
    qWarning("UI_Main::aboutToShow(): Not implemented yet");
}

void UI_Main::changeView(QAction*) {
    qWarning("UI_Main::changeView(QAction*): Not implemented yet");
}

void UI_Main::View_Max_toggled(bool) {
    qWarning("UI_Main::View_Max_toggled(bool): Not implemented yet");
}

void UI_Main::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateUi(this);
    QMainWindow::changeEvent(event);
}

} // namespace kestrune
