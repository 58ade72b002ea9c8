#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <vector>

class QWidget;

namespace kestrune {

class RefreshedPanel;

// The display's one clock. Every 200 ms it tells the window (ticked()), then
// walks the panels in the order they were last started (being made counts) and
// refreshes those that are started: one wake-up for the whole display, however
// many cores it shows.
//
// While the window it follows is hidden or minimised the panels rest: nothing
// is read for them but each core's load, which the tray picture goes on
// following. When the window is shown again after a tick the panels missed,
// they refresh at once, so no stale reading is ever seen.
//
// Panels find the tick through their DisplayContext and join it when they are made.
class DisplayTick : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 200;

    explicit DisplayTick(QObject* parent = nullptr);
    ~DisplayTick() override;

    // Runs the 200 ms timer; stop() ends it.
    void start();
    void stop();
    bool isActive() const { return timer_.isActive(); }

    // The window whose being shown decides whether the panels refresh or rest.
    // Without one they never rest.
    void follow(QWidget* window);
    bool panelsResting() const { return resting_; }

public slots:
    // One tick, as the timer gives it: ticked(), then the panels.
    void tick();

signals:
    // At every tick, before the panels: the window's own work.
    void ticked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class RefreshedPanel;
    void add(RefreshedPanel* panel);
    void remove(RefreshedPanel* panel);
    void setResting(bool resting);
    // Calls `each` on every panel in order. Panels made meanwhile join at the end;
    // panels removed meanwhile leave a hole that is closed afterwards.
    template <class Each>
    void walk(Each each);

    QTimer timer_;
    QPointer<QWidget> window_;
    std::vector<RefreshedPanel*> panels_;  // in the order of the walk; not owned
    bool resting_ = false;
    bool missed_ = false;  // a tick came while the panels rested
    int walking_ = 0;      // walks on the stack: removals then leave a hole
};

} // namespace kestrune
