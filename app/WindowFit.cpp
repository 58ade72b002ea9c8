#include "app/WindowFit.h"

namespace kestrune {

NodeAreaFit fitNodeArea(QSize content, QSize room, int scrollBar) {
    room = room.expandedTo(QSize(0, 0));
    NodeAreaFit fit;
    // A scroll bar in one direction takes room from the other: two passes settle it.
    for (int pass = 0; pass < 2; ++pass) {
        fit.scrollsVertically = content.height() + (fit.scrollsHorizontally ? scrollBar : 0) > room.height();
        fit.scrollsHorizontally = content.width() + (fit.scrollsVertically ? scrollBar : 0) > room.width();
    }
    fit.size = QSize(content.width() + (fit.scrollsVertically ? scrollBar : 0),
                     content.height() + (fit.scrollsHorizontally ? scrollBar : 0))
                   .boundedTo(room);
    fit.minimum = QSize(fit.scrollsHorizontally ? 0 : fit.size.width(), fit.scrollsVertically ? 0 : fit.size.height());
    return fit;
}

} // namespace kestrune
