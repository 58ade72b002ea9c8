#include "app/ShellApplication.h"

#include <QSessionManager>

namespace kestrune {

ShellApplication::ShellApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Qt handles the session manager's question itself after this signal; the
    // connection is direct, so the widget is hidden before the answer goes out.
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { hideMainWidgetForSessionEnd(); },
            Qt::DirectConnection);
}

void ShellApplication::hideMainWidgetForSessionEnd() {
    if (mainWidget_) mainWidget_->hide();
}

} // namespace kestrune
