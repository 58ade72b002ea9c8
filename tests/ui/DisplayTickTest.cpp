#include "DisplayTestSupport.h"

#include "ui/DisplayTick.h"
#include "ui/MaxNodeWidget.h"
#include "ui/MinNodeWidget.h"

#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace kestrune {
namespace {

using test::DisplayMachine;

// Both views of node 0 of the steady machine (three cores, a north bridge) on
// a tick that moves only when the test calls it, in a window it follows.
struct TickedNodes {
    explicit TickedNodes(DisplayMachine& onMachine) : machine(onMachine) {
        machine.context.tick = &tick;
        full = new MaxNodeWidget(&machine.context, machine.node(0), &window);
        compact = new MinNodeWidget(&machine.context, machine.node(0), &window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(full);
        layout->addWidget(compact);
        tick.follow(&window);
    }
    ~TickedNodes() { machine.context.tick = nullptr; }

    QString fullCore() const { return full->coreWidgets()[0]->m_frequency->text(); }
    QString fullNorthbridge() const { return full->northbridgeWidget()->m_Frequency->text(); }
    QString compactCore() const { return compact->coreWidgets()[0]->m_Frequency->text(); }
    QString compactNorthbridge() const { return compact->northbridgeWidget()->m_Frequency->text(); }
    void markAll() {
        full->coreWidgets()[0]->m_frequency->setText("mark");
        full->northbridgeWidget()->m_Frequency->setText("mark");
        compact->coreWidgets()[0]->m_Frequency->setText("mark");
        compact->northbridgeWidget()->m_Frequency->setText("mark");
    }

    DisplayMachine& machine;
    DisplayTick tick;
    QWidget window;
    MaxNodeWidget* full;
    MinNodeWidget* compact;
};

// The first readings as the panels' own timers gave them: the cores at the
// first tick, the north bridges at the second; a started panel refreshes at
// the next tick, a stopped one never.
TEST(DisplayTick, WhatIsShownAtEachTick) {
    DisplayMachine machine(test::kSteadyMachine);
    TickedNodes nodes(machine);
    nodes.window.show();
    EXPECT_TRUE(nodes.full->findChildren<QTimer*>().isEmpty()) << "one timer for the whole display";
    EXPECT_EQ(nodes.tick.findChildren<QTimer*>().size(), 1);
    const QString sample = nodes.fullNorthbridge();

    struct Row {
        const char* step;
        std::function<void()> act;
        const char* fullCore;
        QString fullNorthbridge;
        const char* compactCore;
        QString compactNorthbridge;
    };
    const Row rows[] = {
        {"made", [] {}, "", sample, "", "2200 MHz"},
        {"tick 1", [&] { nodes.tick.tick(); }, "2200MHz", sample, "2200", "2200 MHz"},
        {"tick 2", [&] { nodes.tick.tick(); }, "2200MHz", "2000 MHz", "2200", "2000"},
        // Marked labels show which panels were set; a refresh sets only what changed.
        {"compact view", [&] {
             nodes.markAll();
             nodes.full->stopTimers();
             nodes.compact->startTimers();
             nodes.machine.requestPstate(0, 2);
             nodes.tick.tick();
         }, "mark", "mark", "800", "1000"},
        {"full view again", [&] {
             nodes.markAll();
             nodes.compact->stopTimers();
             // No first wait for a panel started again: the north bridge too at once.
             nodes.full->startTimers();
             nodes.tick.tick();
         }, "800MHz", "1000 MHz", "mark", "mark"},
    };
    for (const Row& row : rows) {
        row.act();
        EXPECT_EQ(nodes.fullCore(), row.fullCore) << row.step;
        EXPECT_EQ(nodes.fullNorthbridge(), row.fullNorthbridge) << row.step;
        EXPECT_EQ(nodes.compactCore(), row.compactCore) << row.step;
        EXPECT_EQ(nodes.compactNorthbridge(), row.compactNorthbridge) << row.step;
    }
}

// Hidden or minimised, the window's panels show nothing new, but the window
// still hears every tick and each core's load is still sampled for the tray
// picture; shown again after a tick they missed, they refresh at once.
TEST(DisplayTick, PanelsRestWhileTheWindowIsNotSeen) {
    struct Row {
        const char* how;
        std::function<void(QWidget&)> leave;
        std::function<void(QWidget&)> comeBack;
    };
    const Row rows[] = {
        {"hidden", [](QWidget& w) { w.hide(); }, [](QWidget& w) { w.show(); }},
        {"minimised", [](QWidget& w) { w.setWindowState(Qt::WindowMinimized); },
         [](QWidget& w) { w.setWindowState(Qt::WindowNoState); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        DisplayMachine machine(test::kSteadyMachine);
        TickedNodes nodes(machine);
        nodes.compact->stopTimers();
        int ticks = 0;
        QObject::connect(&nodes.tick, &DisplayTick::ticked, [&] { ++ticks; });
        EXPECT_TRUE(nodes.tick.panelsResting()) << "not shown yet";

        // Shown before the first tick: the first readings still come with it.
        nodes.window.show();
        EXPECT_FALSE(nodes.tick.panelsResting());
        EXPECT_EQ(nodes.fullCore(), "");

        row.leave(nodes.window);
        EXPECT_TRUE(nodes.tick.panelsResting());
        machine.advanceMs(1000);
        nodes.tick.tick();
        EXPECT_EQ(ticks, 1);
        EXPECT_EQ(nodes.fullCore(), "");
        EXPECT_EQ(nodes.full->averageUtilization(), 51) << "loads 50, 51, 52 sampled while resting";
        EXPECT_TRUE(test::showsPicture(nodes.full->coreWidgets()[0]->m_utilization,
                                       machine.images.utilizationImage(0)))
            << "the gauge is not touched";

        machine.advanceMs(1000);
        row.comeBack(nodes.window);
        EXPECT_FALSE(nodes.tick.panelsResting());
        EXPECT_EQ(nodes.fullCore(), "2200MHz") << "at once";
        EXPECT_EQ(nodes.fullNorthbridge(), "2000 MHz") << "at once, its first wait over";
        EXPECT_TRUE(test::showsPicture(nodes.full->coreWidgets()[0]->m_utilization,
                                       machine.images.utilizationImage(50)));
        EXPECT_EQ(nodes.compactCore(), "") << "a stopped panel stays as it is";

        // Hidden and shown again between two ticks, nothing was missed: no extra refresh.
        nodes.markAll();
        row.leave(nodes.window);
        row.comeBack(nodes.window);
        EXPECT_EQ(nodes.fullCore(), "mark");
    }
}

} // namespace
} // namespace kestrune
