#include "DisplayTestSupport.h"

#include "ui/MaxCoreWidget.h"
#include "ui/MaxNodeWidget.h"

#include <QEvent>
#include <QTest>

#include <functional>
#include <map>
#include <set>

namespace kestrune {
namespace {

// Counts paint events of a widget and everything inside it.
class PaintCounter final : public QObject {
public:
    void watch(QWidget* widget) {
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched];
        return false;
    }
    int of(QWidget* widget) const {
        int total = 0;
        for (const auto& [object, count] : paints) {
            if (object == widget || widget->isAncestorOf(static_cast<QWidget*>(object))) total += count;
        }
        return total;
    }
    // The names of the widgets painted, each once, in name order.
    std::set<std::string> painted() const {
        std::set<std::string> names;
        for (const auto& [object, count] : paints) names.insert(object->objectName().toStdString());
        return names;
    }
    std::map<QObject*, int> paints;
};

TEST(CorePanels, SteadyReadingsRepaintNoCorePanel) {
    test::DisplayMachine machine(test::kSteadyMachine);
    MaxNodeWidget node(&machine.context, machine.node(0));
    node.stopTimers();
    node.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&node));
    auto refreshAll = [&] {
        for (MaxCoreWidget* core : node.coreWidgets()) core->onGetCurrentInfo();
        QCoreApplication::processEvents();
    };
    machine.advanceMs(1000);
    refreshAll();

    PaintCounter counter;
    for (MaxCoreWidget* core : node.coreWidgets()) counter.watch(core);
    for (int tick = 0; tick < 5; ++tick) refreshAll();
    for (MaxCoreWidget* core : node.coreWidgets()) EXPECT_EQ(counter.of(core), 0) << core->m_core->text().toStdString();

    // The counter sees a change: core 0 goes to P2, the others hold still.
    machine.requestPstate(0, 2);
    refreshAll();
    EXPECT_GT(counter.of(node.coreWidgets()[0]), 0);
    EXPECT_EQ(counter.of(node.coreWidgets()[1]), 0);
    EXPECT_EQ(counter.of(node.coreWidgets()[2]), 0);
}

// A changed reading repaints the label that shows it and nothing around it:
// not the panel's background, not the node, not the other labels.
TEST(CorePanels, AChangedReadingRepaintsItsLabelOnly) {
    // Core 0's load follows a wave, its P-state holds still; core 1 changes P-state only.
    std::string json = test::kSteadyMachine;
    const std::string constant = R"("load": {"kind": "constant", "percent": 50})";
    json.replace(json.find(constant), constant.size(),
                 R"("load": {"kind": "varying", "min": 0, "max": 100, "periodSeconds": 2})");
    test::DisplayMachine machine(json);
    MaxNodeWidget node(&machine.context, machine.node(0));
    node.stopTimers();
    node.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&node));
    MaxCoreWidget& waving = *node.coreWidgets()[0];
    MaxCoreWidget& stepping = *node.coreWidgets()[1];
    const auto refresh = [&](MaxCoreWidget& core) {
        core.onGetCurrentInfo();
        QCoreApplication::processEvents();
    };
    machine.advanceMs(300);
    refresh(waving);
    refresh(stepping);

    struct Row {
        const char* change;
        std::function<void()> act;
        std::set<std::string> painted;
    };
    const Row rows[] = {
        {"load", [&] { machine.advanceMs(300); refresh(waving); }, {"m_utilization"}},
        {"P-state", [&] { machine.requestPstate(1, 2); refresh(stepping); },
         {"m_frequency", "m_voltage", "m_power_meter"}},
    };
    for (const Row& row : rows) {
        PaintCounter counter;
        counter.watch(&node);
        row.act();
        EXPECT_EQ(counter.painted(), row.painted) << row.change;
    }
}

} // namespace
} // namespace kestrune
