#pragma once

#include "ui/MaxCoreWidget.h"
#include "ui/MaxNorthbridgeWidget.h"
#include "ui/NodePanel.h"
#include "ui/UI_NodeMax.h"

namespace kestrune {

struct DisplayContext;
struct NodeInfo;

// One processor node in the full view: a heading "Node n" (the brand string as
// its tool tip), the north-bridge panel above family 0Fh, then one core panel
// per core. Starts and stops all their refreshes together.
class MaxNodeWidget : public NodePanel<UI_NodeMax, MaxCoreWidget, MaxNorthbridgeWidget> {
    Q_OBJECT
public:
    // `makeNorthbridge` is for tests that need a panel that cannot be made; by
    // default the panel is simply created.
    MaxNodeWidget(DisplayContext* context, const NodeInfo* node, QWidget* parent = nullptr,
                  const NorthbridgeMaker& makeNorthbridge = {});

protected:
    void changeEvent(QEvent* event) override;

private:
    void showHeading();
};

} // namespace kestrune
