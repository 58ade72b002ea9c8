#include "app/NodePages.h"

#include "app/AppStrings.h"
#include "cpu/ProcessorModel.h"
#include "hw/ProcessorTopology.h"
#include "ui/DisplayContext.h"
#include "ui/MaxCoreWidget.h"
#include "ui/MaxNodeWidget.h"
#include "ui/MaxNorthbridgeWidget.h"
#include "ui/MinCoreWidget.h"
#include "ui/MinNodeWidget.h"
#include "ui/MinNorthbridgeWidget.h"
#include "ui/PanelValues.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>

#include <new>
#include <vector>

namespace kestrune {

namespace {

// Fills one view: one panel per node, four to a row.
template <typename Node>
void makeNodes(DisplayContext* context, QWidget* window, QWidget* page, QGridLayout* layout, QList<Node*>& nodes) {
    const ProcessorTopology& topology = context->processorModel->topology();
    for (std::size_t i = 0; i < topology.nodes.size(); ++i) {
        Node* node = nullptr;
        try {
            node = new Node(context, &topology.nodes[i], page);
        } catch (const std::bad_alloc&) {
            QMessageBox::critical(window, QCoreApplication::translate(kMainContext, appName),
                                  QCoreApplication::translate("AppEngine", "Out of memory"));
            break;
        }
        const GridCell cell = nodeCell(static_cast<int>(i));
        layout->addWidget(node, cell.row, cell.column);
        nodes.append(node);
    }
}

template <typename Node>
void refreshPanels(const QList<Node*>& nodes) {
    for (Node* node : nodes) {
        for (auto* core : node->coreWidgets()) core->onGetCurrentInfo();
        if (auto* northbridge = node->northbridgeWidget()) northbridge->onGetCurrentInfo();
    }
}

template <typename Node>
int loadOf(const QList<Node*>& nodes) {
    std::vector<int> averages;
    averages.reserve(static_cast<std::size_t>(nodes.size()));
    for (const Node* node : nodes) averages.push_back(node->averageUtilization());
    return systemLoad(averages);
}

} // namespace

NodePages::NodePages(DisplayContext* context, QWidget* window) : QObject(window), context_(context), window_(window) {}

void NodePages::makeCompactNodeWidgets(QWidget* page, QGridLayout* layout) {
    makeNodes(context_, window_, page, layout, minNodeWidgets_);
}

void NodePages::makeFullNodeWidgets(QWidget* page, QGridLayout* layout) {
    makeNodes(context_, window_, page, layout, maxNodeWidgets_);
}

void NodePages::refreshOnly(View view) {
    if (view == View::Full) {
        for (MaxNodeWidget* node : maxNodeWidgets_) node->startTimers();
        for (MinNodeWidget* node : minNodeWidgets_) node->stopTimers();
    } else {
        for (MinNodeWidget* node : minNodeWidgets_) node->startTimers();
        for (MaxNodeWidget* node : maxNodeWidgets_) node->stopTimers();
    }
}

void NodePages::refreshNow(View view) {
    if (view == View::Full) {
        refreshPanels(maxNodeWidgets_);
    } else {
        refreshPanels(minNodeWidgets_);
    }
}

int NodePages::systemLoad(View view) const {
    return view == View::Full ? loadOf(maxNodeWidgets_) : loadOf(minNodeWidgets_);
}

} // namespace kestrune
