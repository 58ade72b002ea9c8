#include "ui/NodeScrollArea.h"

#include <QEvent>

namespace kestrune {

NodeScrollArea::NodeScrollArea(QWidget* parent) : QScrollArea(parent) {}

QSize NodeScrollArea::sizeHint() const {
    if (!widget()) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) + QSize(frame, frame);
}

bool NodeScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

} // namespace kestrune
