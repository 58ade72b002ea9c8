#pragma once

#include "hw/ProcessorTopology.h"

#include <QString>

#include <vector>

class QWidget;

namespace kestrune {

struct DisplayContext;

// What the two node panels share.

// The cores a node panel shows, with their index in the node: the node's slots
// that hold a core. A core the operating system does not show leaves its slot
// empty and gets no panel.
struct NodeCore {
    int index = 0;
    const CoreInfo* core = nullptr;
};
std::vector<NodeCore> visibleCores(const NodeInfo& node);

// The north-bridge row exists above family 0Fh.
bool nodeHasNorthbridge(const DisplayContext& context);

// The tool tip of a node's heading: the first core's brand string as the
// processor reports it, or nothing when that core is unknown.
QString nodeToolTip(const DisplayContext& context, const NodeInfo& node);

// The critical box for a north-bridge panel that could not be made: captioned
// with the program's name, `text` the node panel's translated "Out of memory".
void showOutOfMemory(QWidget* parent, const QString& text);

} // namespace kestrune
