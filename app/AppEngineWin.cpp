#include "app/AppEngineWin.h"

#include <QMetaObject>

namespace kestrune {

AppEngineWin::AppEngineWin(DisplayContext* displayContext, platform::PowerSchemeFacility facility,
                           platform::PowerSchemeAnnouncements* announcements, LaunchCommand launch)
    : AppEngine(displayContext, std::move(launch)), polled_(facility == platform::PowerSchemeFacility::IndexedSchemes),
      announcements_(announcements) {}

AppEngineWin::~AppEngineWin() {
    // Waits for an announcement being made; one already posted dies with the window.
    subscription_.reset();
}

void AppEngineWin::checkPowerScheme() {
    if (polled_) {
        AppEngine::checkPowerScheme();
        return;
    }
    if (!powerNotifyPending || !announcements_) return;
    // Asked once per run. A platform that cannot announce leaves the check mark to
    // "Refresh Power Scheme List".
    powerNotifyPending = false;
    subscription_ = announcements_->announceSchemeChanges([this] {
        // Told on the platform's thread; the poll runs on the window's.
        QMetaObject::invokeMethod(this, [this] { pollPowerScheme(); }, Qt::QueuedConnection);
    });
}

void AppEngineWin::onWakeUp() {
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    onShow();
    raise();
    activateWindow();
}

} // namespace kestrune
