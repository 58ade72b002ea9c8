#include "ui/UI_Main.h"

#include <QCoreApplication>
#include <QEvent>
#include <QtGlobal>

namespace kestrune {

UI_Main::UI_Main(QWidget* parent, const char* name, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    if (name) setObjectName(QString::fromLatin1(name));
    // The form connects the actions and the stack; uic cannot connect an action group.
    setupUi(this);
    resize(size().expandedTo(minimumSizeHint()));
    connect(viewActionGroup, &QActionGroup::triggered, this, &UI_Main::changeView);
    // The view keys belong to the window, not only to its menu bar, which the
    // compact view hides; a right click in the window offers both views too.
    addAction(View_Max);
    addAction(View_Min);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

QSize UI_Main::naturalSize() {
    // The layouts learn of a page change from posted events; the size they ask
    // for before those have run is the old page's. Around the scroll area they
    // also keep the hints they were given last.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* around : {static_cast<QWidget*>(nodeScrollArea), static_cast<QWidget*>(mainframe), centralWidget()}) {
        around->updateGeometry();
    }
    return sizeHint();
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
