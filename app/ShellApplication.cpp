#include "app/ShellApplication.h"

#include <QEvent>
#include <QSessionManager>

namespace kestrune {

ShellApplication::ShellApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // With the window hidden, closing a message box would otherwise end the program.
    setQuitOnLastWindowClosed(false);
    // Qt handles the session manager's question itself after this signal; the
    // connection is direct, so the widget is hidden before the answer goes out.
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { hideMainWidgetForSessionEnd(); },
            Qt::DirectConnection);
}

bool ShellApplication::notify(QObject* receiver, QEvent* event) {
    const bool handled = QApplication::notify(receiver, event);
    // Only the receiver's answer tells whether the close happens, so it is looked at afterwards.
    if (event->type() == QEvent::Close && event->isAccepted() && receiver && receiver == mainWidget_) quit();
    return handled;
}

void ShellApplication::hideMainWidgetForSessionEnd() {
    if (mainWidget_) mainWidget_->hide();
}

} // namespace kestrune
