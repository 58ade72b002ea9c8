#pragma once

#include <QSize>

namespace kestrune {

// How big the main window's node area is made. It takes its whole content when
// the screen has room for it; otherwise at most the room, with a scroll bar in
// each direction that does not fit, and the other direction widened by that bar
// so that it does not need one of its own.
struct NodeAreaFit {
    QSize size;
    // The smallest the area may be made by the user: its size in a direction that
    // fits, nothing in one that scrolls.
    QSize minimum;
    bool scrollsVertically = false;
    bool scrollsHorizontally = false;
};

// `content`: the node area's whole content; `room`: what the screen's available
// area leaves for the node area once the window's frame, menus and borders are
// taken off; `scrollBar`: a scroll bar's thickness.
NodeAreaFit fitNodeArea(QSize content, QSize room, int scrollBar);

} // namespace kestrune
