#include "app/AppEngineWin.h"

#include "app/PowerSchemeMenu.h"

namespace kestrune {

AppEngineWin::AppEngineWin(DisplayContext* displayContext, platform::PowerSchemeFacility facility,
                           platform::PowerSchemeAnnouncements* announcements, LaunchCommand launch)
    : AppEngine(displayContext, std::move(launch)), polled_(facility == platform::PowerSchemeFacility::IndexedSchemes),
      announcements_(announcements) {}

void AppEngineWin::checkPowerScheme() {
    if (polled_) {
        AppEngine::checkPowerScheme();
        return;
    }
    if (!powerNotifyPending || !announcements_) return;
    // Asked once per run. A platform that cannot announce leaves the check mark to
    // "Refresh Power Scheme List".
    powerNotifyPending = false;
    schemesPopup->followAnnouncements(*announcements_);
}

void AppEngineWin::onWakeUp() {
    onShow();
}

} // namespace kestrune
