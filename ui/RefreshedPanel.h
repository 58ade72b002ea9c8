#pragma once

#include "ui/DisplayTick.h"

#include <QPointer>

namespace kestrune {

struct DisplayContext;

// What every display panel (core and north bridge, full and compact) shares:
// how it is told to refresh. The panel names what one refresh does; when
// refreshes come is decided here and by the display's tick (DisplayTick),
// once for all four panels.
//
// A panel refreshes from construction on, the first time after `firstRefreshMs`
// (a multiple of the tick's 200 ms); start() has it refresh at every tick from
// the next one on, stop() ends its refreshes. A panel whose context has no tick
// refreshes only when called.
class RefreshedPanel {
public:
    static constexpr int kRefreshMs = DisplayTick::kIntervalMs;

    RefreshedPanel(const RefreshedPanel&) = delete;
    RefreshedPanel& operator=(const RefreshedPanel&) = delete;

    void start();
    void stop();
    bool isStarted() const { return started_; }

    // One refresh: the panel reads its values and shows those that changed.
    virtual void onGetCurrentInfo() = 0;

protected:
    RefreshedPanel(DisplayContext* context, int firstRefreshMs);
    virtual ~RefreshedPanel();

    // A tick while the window is not seen: nothing is shown, but what must
    // go on without the window does (a core's load, for the tray picture).
    virtual void onRestingTick() {}

private:
    friend class DisplayTick;
    void onTick(bool resting);
    void refreshNow();

    QPointer<DisplayTick> tick_;
    bool started_ = true;
    int ticksToWait_;  // ticks before the first refresh after construction
};

} // namespace kestrune
