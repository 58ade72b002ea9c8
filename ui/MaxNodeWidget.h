#pragma once

#include "ui/UI_NodeMax.h"

#include <QList>
#include <QPointer>

#include <functional>

namespace kestrune {

struct DisplayContext;
struct NodeInfo;
class MaxCoreWidget;
class MaxNorthbridgeWidget;

// One processor node in the full view: a heading "Node n" (the brand string as
// its tool tip), the north-bridge panel above family 0Fh, then one core panel
// per core. Starts and stops all their timers together.
class MaxNodeWidget : public UI_NodeMax {
    Q_OBJECT
public:
    // Makes the north-bridge panel; null, or std::bad_alloc, when it cannot be made.
    using NorthbridgeMaker = std::function<MaxNorthbridgeWidget*(DisplayContext*, QWidget* parent, int node)>;

    // `makeNorthbridge` is for tests that need a panel that cannot be made; by
    // default the panel is simply created.
    MaxNodeWidget(DisplayContext* context, const NodeInfo* node, QWidget* parent = nullptr,
                  const NorthbridgeMaker& makeNorthbridge = {});
    ~MaxNodeWidget() override;

    // The core panels' last utilizations, averaged in integer division; -1
    // before their first refresh.
    int averageUtilization() const;
    // The core panels in list order, then the north-bridge panel.
    void startTimers();
    void stopTimers();

    // Null when the node has none (family 0Fh) or it could not be made.
    MaxNorthbridgeWidget* northbridgeWidget() const;
    const QList<MaxCoreWidget*>& coreWidgets() const { return cores_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showHeading();

    QPointer<MaxNorthbridgeWidget> northbridge_;
    QList<MaxCoreWidget*> cores_;  // children of frame4, not owned here
    DisplayContext* context_;
    int nodeIndex_;
};

} // namespace kestrune
