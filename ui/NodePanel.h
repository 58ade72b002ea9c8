#pragma once

#include "hw/ProcessorTopology.h"
#include "ui/NodePanelParts.h"
#include "ui/PanelValues.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <new>
#include <vector>

namespace kestrune {

struct DisplayContext;

// What the full and the compact node panel share: the bring-up of their
// north-bridge and core panels in `frame4` and starting and stopping them.
// `Form` is the node's form, `Core` and `Northbridge` the view's panels.
template <class Form, class Core, class Northbridge>
class NodePanel : public Form {
public:
    // Makes the north-bridge panel; null, or std::bad_alloc, when it cannot be made.
    using NorthbridgeMaker = std::function<Northbridge*(DisplayContext*, QWidget* parent, int node)>;

    // The core panels' last utilizations, averaged in integer division; -1
    // before their first refresh.
    int averageUtilization() const {
        std::vector<int> utilizations;
        utilizations.reserve(static_cast<std::size_t>(cores_.size()));
        for (const Core* core : cores_) utilizations.push_back(core->utilization());
        return kestrune::averageUtilization(utilizations);
    }

    // The core panels in list order, then the north-bridge panel.
    void startTimers() {
        for (Core* core : cores_) core->start();
        if (northbridge_) northbridge_->start();
    }
    void stopTimers() {
        for (Core* core : cores_) core->stop();
        if (northbridge_) northbridge_->stop();
    }

    // Null when the node has none (family 0Fh) or it could not be made.
    Northbridge* northbridgeWidget() const { return northbridge_; }
    const QList<Core*>& coreWidgets() const { return cores_; }

protected:
    NodePanel(DisplayContext* context, const NodeInfo* node, QWidget* parent)
        : Form(parent), context_(context), nodeIndex_(node->nodeIndex) {
        this->m_cpu_name->setToolTip(nodeToolTip(*context_, *node));
    }

    // The north-bridge panel, made by `make` (by default simply created) and
    // placed at row 0, `column` of `frame4`; a panel that cannot be made is
    // reported with `outOfMemory`, the node's translated "Out of memory".
    void addNorthbridge(const NorthbridgeMaker& make, int column, const QString& outOfMemory) {
        Northbridge* northbridge = nullptr;
        try {
            northbridge = make ? make(context_, this->frame4, nodeIndex_)
                               : new Northbridge(context_, this->frame4, nodeIndex_);
        } catch (const std::bad_alloc&) {
            northbridge = nullptr;
        }
        if (northbridge) {
            this->frame4Layout->addWidget(northbridge, 0, column);
            northbridge_ = northbridge;
        } else {
            showOutOfMemory(this, outOfMemory);
        }
    }

    // A core panel at (`row`, `column`) of `frame4`, appended to the list.
    Core* addCore(const CoreInfo* core, int row, int column) {
        auto* panel = new Core(context_, core, this->frame4);
        this->frame4Layout->addWidget(panel, row, column);
        cores_.append(panel);
        return panel;
    }

    DisplayContext* context_;
    int nodeIndex_;

private:
    QPointer<Northbridge> northbridge_;
    QList<Core*> cores_;  // children of frame4, not owned here
};

} // namespace kestrune
