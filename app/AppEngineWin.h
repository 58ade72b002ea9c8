#pragma once

#include "app/AppEngine.h"
#include "platform/Platform.h"

namespace kestrune {

// The main window the program creates: the main window with what depends on the
// operating system. Where the power schemes are the index-based kind, asking
// for the active one is cheap and the tick polls it; elsewhere the window asks
// the platform once, on the first tick, to announce changes of the active
// scheme, and polls when one arrives. It also answers the wake-up message of a
// later copy of the program.
class AppEngineWin : public AppEngine {
    Q_OBJECT
public:
    // `announcements` is the platform's facet, or null where it has none.
    AppEngineWin(DisplayContext* context, platform::PowerSchemeFacility facility,
                 platform::PowerSchemeAnnouncements* announcements, LaunchCommand launch = {});
    // A later copy was started: a minimised window is restored, a hidden one shown,
    // and it comes to the front.
    void onWakeUp();

protected:
    void checkPowerScheme() override;

private:
    const bool polled_;
    platform::PowerSchemeAnnouncements* announcements_;
};

} // namespace kestrune
