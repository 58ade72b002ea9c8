#pragma once

#include "ui/UI_NodeMin.h"

#include <QList>
#include <QPointer>

#include <functional>

namespace kestrune {

struct DisplayContext;
struct NodeInfo;
class MinCoreWidget;
class MinNorthbridgeWidget;
class UI_Label;

// One processor node in the compact view: a heading, the column headings, the
// north-bridge line above family 0Fh and one line per core. The main window
// puts an odd node to the right of an even one, so only even nodes carry the
// row captions ("NB:", "Core 0:", ...); an odd node hides its caption column.
class MinNodeWidget : public UI_NodeMin {
    Q_OBJECT
public:
    // Makes the north-bridge line; null, or std::bad_alloc, when it cannot be made.
    using NorthbridgeMaker = std::function<MinNorthbridgeWidget*(DisplayContext*, QWidget* parent, int node)>;

    // `makeNorthbridge` is for tests that need a line that cannot be made; by
    // default the line is simply created.
    MinNodeWidget(DisplayContext* context, const NodeInfo* node, QWidget* parent = nullptr,
                  const NorthbridgeMaker& makeNorthbridge = {});
    ~MinNodeWidget() override;

    int averageUtilization() const;
    void startTimers();
    void stopTimers();

    // Null when the node has none (family 0Fh) or it could not be made.
    MinNorthbridgeWidget* northbridgeWidget() const;
    const QList<MinCoreWidget*>& coreWidgets() const { return cores_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Caption {
        UI_Label* label;
        int core;  // -1: the north bridge
    };
    void showTexts();

    QPointer<MinNorthbridgeWidget> northbridge_;
    QList<MinCoreWidget*> cores_;  // children of frame4, not owned here
    DisplayContext* context_;
    int nodeIndex_;
    QList<Caption> captions_;
};

} // namespace kestrune
