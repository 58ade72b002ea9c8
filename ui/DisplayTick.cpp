#include "ui/DisplayTick.h"

#include "ui/RefreshedPanel.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace kestrune {

namespace {

bool unseen(const QWidget& window) {
    return !window.isVisible() || window.isMinimized();
}

} // namespace

DisplayTick::DisplayTick(QObject* parent) : QObject(parent), timer_(this) {
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &DisplayTick::tick);
}

DisplayTick::~DisplayTick() {
    // Panels that outlive the tick find it gone through their guarded pointer.
    if (window_) window_->removeEventFilter(this);
}

void DisplayTick::start() {
    timer_.start();
}

void DisplayTick::stop() {
    timer_.stop();
}

void DisplayTick::follow(QWidget* window) {
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
    // Made before it is first shown, the window starts with nothing missed.
    resting_ = window_ && unseen(*window_);
}

void DisplayTick::tick() {
    QPointer<DisplayTick> self(this);
    emit ticked();
    // The window's work may have ended the program's display (a modal box, a quit).
    if (!self) return;
    walk([this](RefreshedPanel& panel) { panel.onTick(resting_); });
    if (resting_) missed_ = true;
}

template <class Each>
void DisplayTick::walk(Each each) {
    ++walking_;
    // Indexes, not iterators: a panel made during the walk joins at the end.
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        if (RefreshedPanel* panel = panels_[i]) each(*panel);
    }
    if (--walking_ == 0) panels_.erase(std::remove(panels_.begin(), panels_.end(), nullptr), panels_.end());
}

void DisplayTick::add(RefreshedPanel* panel) {
    panels_.push_back(panel);
}

void DisplayTick::remove(RefreshedPanel* panel) {
    const auto found = std::find(panels_.begin(), panels_.end(), panel);
    if (found == panels_.end()) return;
    if (walking_ > 0) *found = nullptr;
    else panels_.erase(found);
}

bool DisplayTick::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            // A hide by the window system (minimising) leaves the window "visible" to Qt.
            setResting(event->type() == QEvent::Hide || unseen(*window_));
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void DisplayTick::setResting(bool resting) {
    const bool refreshNow = resting_ && !resting && missed_;
    resting_ = resting;
    if (!resting) missed_ = false;
    if (!refreshNow) return;
    walk([](RefreshedPanel& panel) { panel.refreshNow(); });
}

} // namespace kestrune
