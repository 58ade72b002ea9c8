#pragma once

#include "ui/MinCoreWidget.h"
#include "ui/MinNorthbridgeWidget.h"
#include "ui/NodePanel.h"
#include "ui/UI_NodeMin.h"

namespace kestrune {

struct DisplayContext;
struct NodeInfo;
class UI_Label;

// One processor node in the compact view: a heading, the column headings, the
// north-bridge line above family 0Fh and one line per core. The main window
// puts an odd node to the right of an even one, so only even nodes carry the
// row captions ("NB:", "Core 0:", ...); an odd node hides its caption column.
class MinNodeWidget : public NodePanel<UI_NodeMin, MinCoreWidget, MinNorthbridgeWidget> {
    Q_OBJECT
public:
    // `makeNorthbridge` is for tests that need a line that cannot be made; by
    // default the line is simply created.
    MinNodeWidget(DisplayContext* context, const NodeInfo* node, QWidget* parent = nullptr,
                  const NorthbridgeMaker& makeNorthbridge = {});

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Caption {
        UI_Label* label;
        int core;  // -1: the north bridge
    };
    void showTexts();

    QList<Caption> captions_;
};

} // namespace kestrune
