#pragma once

class QObject;
class QTimer;

namespace kestrune {

// What every display panel (core and north bridge, full and compact) shares:
// how it is told to refresh. The panel names what one refresh does; when
// refreshes come is decided here, once for all four panels.
//
// A panel refreshes from construction on, the first time after `firstRefreshMs`;
// start() refreshes it every 200 ms from then on, stop() ends its refreshes.
class RefreshedPanel {
public:
    static constexpr int kRefreshMs = 200;

    RefreshedPanel(const RefreshedPanel&) = delete;
    RefreshedPanel& operator=(const RefreshedPanel&) = delete;

    void start();
    void stop();

    // One refresh: the panel reads its values and shows those that changed.
    virtual void onGetCurrentInfo() = 0;

protected:
    // `owner` is the panel itself, which owns the timer.
    RefreshedPanel(QObject* owner, int firstRefreshMs);
    virtual ~RefreshedPanel();

private:
    QTimer* timer_;
};

} // namespace kestrune
