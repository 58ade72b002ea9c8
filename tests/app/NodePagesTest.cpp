// The node panels of both views on their own: one per node, four to a row in
// node order; only the view asked for refreshes; the system load from that view.

#include "../ui/DisplayTestSupport.h"

#include "app/NodePages.h"
#include "ui/MaxNodeWidget.h"
#include "ui/MinNodeWidget.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QTimer>
#include <QWidget>

namespace kestrune {
namespace {

using test::DisplayMachine;
using View = NodePages::View;

// The two views' pages, as the window's form has them.
struct Pages {
    QWidget window;
    QWidget* compact = new QWidget(&window);
    QWidget* full = new QWidget(&window);
    QGridLayout* compactLayout = new QGridLayout(compact);
    QGridLayout* fullLayout = new QGridLayout(full);
};

// Whether any of the node's panels is refreshed by the display's tick.
template <typename Node>
bool anyPanelStarted(const Node& node) {
    for (const auto* core : node.coreWidgets()) {
        if (core->isStarted()) return true;
    }
    return node.northbridgeWidget() && node.northbridgeWidget()->isStarted();
}

std::string nodesOfCores(int nodes) {
    std::string json = R"({"cpu": {"family": "0x10"}, "nodes": [)";
    for (int n = 0; n < nodes; ++n) json += std::string(n ? "," : "") + R"({"cores": 1})";
    json += R"(], "processors": [)";
    for (int n = 0; n < nodes; ++n) {
        json += std::string(n ? "," : "") + R"({"os": )" + std::to_string(n) + R"(, "apic": )" + std::to_string(n) +
                R"(, "node": )" + std::to_string(n) + "}";
    }
    return json + "]}";
}

TEST(NodePages, OnePanelPerNodeFourToARowInNodeOrder) {
    DisplayMachine machine(nodesOfCores(6));
    Pages pages;
    NodePages nodes(&machine.context, &pages.window);
    nodes.makeCompactNodeWidgets(pages.compact, pages.compactLayout);
    nodes.makeFullNodeWidgets(pages.full, pages.fullLayout);
    ASSERT_EQ(nodes.minNodeWidgets().size(), 6);
    ASSERT_EQ(nodes.maxNodeWidgets().size(), 6);
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        pages.compactLayout->getItemPosition(pages.compactLayout->indexOf(nodes.minNodeWidgets()[n]), &row, &column,
                                             &rowSpan, &columnSpan);
        EXPECT_EQ(row, n / 4);
        EXPECT_EQ(column, n % 4);
        EXPECT_EQ(nodes.minNodeWidgets()[n]->parentWidget(), pages.compact);
        pages.fullLayout->getItemPosition(pages.fullLayout->indexOf(nodes.maxNodeWidgets()[n]), &row, &column,
                                          &rowSpan, &columnSpan);
        EXPECT_EQ(row, n / 4);
        EXPECT_EQ(column, n % 4);
        EXPECT_EQ(nodes.maxNodeWidgets()[n]->parentWidget(), pages.full);
    }
}

TEST(NodePages, OnlyTheViewAskedForRefreshesAndGivesTheLoad) {
    DisplayMachine machine(test::kSteadyMachine);
    Pages pages;
    NodePages nodes(&machine.context, &pages.window);
    nodes.makeCompactNodeWidgets(pages.compact, pages.compactLayout);
    nodes.makeFullNodeWidgets(pages.full, pages.fullLayout);

    for (View view : {View::Full, View::Compact, View::Full}) {
        nodes.refreshOnly(view);
        for (const MaxNodeWidget* node : nodes.maxNodeWidgets()) EXPECT_EQ(anyPanelStarted(*node), view == View::Full);
        for (const MinNodeWidget* node : nodes.minNodeWidgets()) EXPECT_EQ(anyPanelStarted(*node), view == View::Compact);
    }

    // Before the first refresh both nodes are at -1, and the unsigned average is far outside.
    EXPECT_EQ(nodes.systemLoad(View::Full), 2147483647);
    // Loads 50, 51, 52 on node 0 and 1, 2 on node 1: (51 + 1) / 2 = 26 %, in the view that refreshed.
    machine.advanceMs(1000);
    nodes.refreshNow(View::Compact);
    EXPECT_EQ(nodes.systemLoad(View::Compact), 26);
    EXPECT_EQ(nodes.systemLoad(View::Full), 2147483647);
    machine.advanceMs(1000);
    nodes.refreshNow(View::Full);
    EXPECT_EQ(nodes.systemLoad(View::Full), 26);
}

TEST(NodePages, WithoutPanelsTheLoadIsZero) {
    DisplayMachine machine("orv-f10-quad");
    Pages pages;
    NodePages nodes(&machine.context, &pages.window);
    EXPECT_EQ(nodes.systemLoad(View::Full), 0);
    EXPECT_EQ(nodes.systemLoad(View::Compact), 0);
}

} // namespace
} // namespace kestrune
