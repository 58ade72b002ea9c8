#include "ui/RefreshedPanel.h"

#include <QTimer>

namespace kestrune {

RefreshedPanel::RefreshedPanel(QObject* owner, int firstRefreshMs) : timer_(new QTimer(owner)) {
    // The panel is fully built before the timer first fires: the call reaches its own refresh.
    QObject::connect(timer_, &QTimer::timeout, owner, [this] { onGetCurrentInfo(); });
    timer_->start(firstRefreshMs);
}

RefreshedPanel::~RefreshedPanel() {
    stop();
}

void RefreshedPanel::start() {
    timer_->start(kRefreshMs);
}

void RefreshedPanel::stop() {
    timer_->stop();
}

} // namespace kestrune
