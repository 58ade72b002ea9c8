#include "DisplayTestSupport.h"

#include "ui/MaxCoreWidget.h"
#include "ui/MaxNodeWidget.h"

#include <QEvent>
#include <QTest>

#include <map>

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

} // namespace
} // namespace kestrune
