#include "ui/RefreshedPanel.h"

#include "ui/DisplayContext.h"
#include "ui/DisplayTick.h"

namespace kestrune {

RefreshedPanel::RefreshedPanel(DisplayContext* context, int firstRefreshMs)
    : tick_(context ? context->tick : nullptr), ticksToWait_(firstRefreshMs / kRefreshMs - 1) {
    if (tick_) tick_->add(this);
}

RefreshedPanel::~RefreshedPanel() {
    if (tick_) tick_->remove(this);
}

void RefreshedPanel::start() {
    started_ = true;
    ticksToWait_ = 0;
    // Last in the walk, as a restarted timer of its own would have fired after
    // those already running.
    if (tick_) {
        tick_->remove(this);
        tick_->add(this);
    }
}

void RefreshedPanel::stop() {
    started_ = false;
}

void RefreshedPanel::onTick(bool resting) {
    if (!started_) return;
    if (resting) {
        onRestingTick();
    } else if (ticksToWait_ > 0) {
        --ticksToWait_;
    } else {
        onGetCurrentInfo();
    }
}

void RefreshedPanel::refreshNow() {
    if (!started_) return;
    ticksToWait_ = 0;
    onGetCurrentInfo();
}

} // namespace kestrune
