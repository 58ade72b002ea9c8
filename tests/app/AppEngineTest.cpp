// The main window on simulated machines, headless: start-up as the preferences
// say, the views with Show and Hide, the tray menu with its submenus, the tick
// that follows the power scheme and sets the tray picture, and the title bar's
// close button. Its collaborators have tests of their own (NodePagesTest,
// PowerSchemeMenuTest, StartPreferencesTest).

#include "AppTestSupport.h"
#include "../ui/DisplayTestSupport.h"

#include "app/AppEngineWin.h"
#include "app/NodePages.h"
#include "app/PowerSchemeMenu.h"
#include "app/ShellApplication.h"
#include "app/SettingsFile.h"
#include "app/StartPreferences.h"
#include "app/TrayIcon.h"
#include "ui/DisplayTick.h"
#include "ui/MaxCoreWidget.h"
#include "ui/MaxNodeWidget.h"
#include "ui/MinCoreWidget.h"
#include "ui/MinNodeWidget.h"
#include "ui/PanelValues.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace kestrune {
namespace {

using test::DisplayMachine;
using test::FakeAnnouncements;
using test::kCorrupted;
using test::kProgram;
using test::MessageBoxes;

// The main window with its insides in reach.
class Window final : public AppEngineWin {
public:
    using AppEngineWin::AppEngineWin;
    using AppEngine::compactItem;
    using AppEngine::displayTick;
    using AppEngine::hideItem;
    using AppEngine::m_PowerSchemesAction;
    using AppEngine::m_SettingsAction;
    using AppEngine::nodePages;
    using AppEngine::onUpdateInfo;
    using AppEngine::schemesPopup;
    using AppEngine::showItem;
    using AppEngine::startPreferences;
    using AppEngine::trayIcon;
    using AppEngine::trayPopup;

    bool compactView() const { return viewWidgetStack->currentWidget() == minStackPage; }
    // Whether the desktop has a notification area, as this test says.
    bool notificationAreaAvailable() const override { return trayAvailable; }
    bool trayAvailable = true;
    QStringList schemeItems() const {
        QStringList items;
        for (const QAction* a : schemesPopup->actions()) {
            items << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? " *" : ""));
        }
        return items;
    }
    QAction* schemeItem(const QString& text) const {
        for (QAction* a : schemesPopup->actions()) {
            if (a->text() == text) return a;
        }
        return nullptr;
    }
};

class AppEngineTest : public test::PrivateHome {
protected:
    // Starts the window on `machine` as main does, minus the event loop.
    std::unique_ptr<Window> start(DisplayMachine& machine, LaunchCommand launch = {kExecutable, QString()},
                                  platform::PowerSchemeAnnouncements* announcements = nullptr, bool tray = true) {
        auto window = std::make_unique<Window>(&machine.context, machine.sim().powerSchemeFacility(), announcements,
                                               std::move(launch));
        window->trayAvailable = tray;
        window->resize(window->minimumSize());
        EXPECT_TRUE(window->initialize());
        QCoreApplication::processEvents();
        return window;
    }
};

// Show is enabled exactly when the window is hidden, Hide exactly when it is
// visible; Compact and the View menu follow the view; only that view's panels refresh.
void expectConsistent(const Window& window, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(window.showItem->isEnabled(), window.isHidden() || window.isMinimized());
    EXPECT_EQ(window.hideItem->isEnabled(), !window.isHidden());
    EXPECT_EQ(window.compactItem->isChecked(), window.compactView());
    EXPECT_EQ(window.View_Min->isChecked(), window.compactView());
    EXPECT_EQ(window.View_Max->isChecked(), !window.compactView());
    EXPECT_EQ(window.menuBar()->isHidden(), window.compactView());
    for (const MinNodeWidget* node : window.nodePages->minNodeWidgets()) {
        for (const MinCoreWidget* core : node->coreWidgets()) EXPECT_EQ(core->isStarted(), window.compactView());
        if (node->northbridgeWidget()) {
            EXPECT_EQ(node->northbridgeWidget()->isStarted(), window.compactView());
        }
    }
    for (const MaxNodeWidget* node : window.nodePages->maxNodeWidgets()) {
        for (const MaxCoreWidget* core : node->coreWidgets()) EXPECT_EQ(core->isStarted(), !window.compactView());
        if (node->northbridgeWidget()) {
            EXPECT_EQ(node->northbridgeWidget()->isStarted(), !window.compactView());
        }
    }
}

const QByteArray kDefaults(settings::kDefaultFile.data(), qsizetype(settings::kDefaultFile.size()));

QByteArray withValue(QByteArray text, const char* line, const char* replacement) {
    return text.replace(line, replacement);
}

TEST_F(AppEngineTest, StartsAsThePreferencesSay) {
    struct Row {
        const char* label;
        QByteArray file;  // empty: none
        int warnings;
        bool visible;
        bool compact;
        bool onTop;
    };
    const Row rows[] = {
        {"no file: shown, full view", {}, 0, true, false, false},
        {"minimised and compact, written as 01",
         QByteArray(kDefaults).replace("minmax = 2", "minmax = 01").replace("fullcomp = 2", "fullcomp = 01"), 0,
         false, true, false},
        {"always on top", withValue(kDefaults, "AlwaysOnTop = 1", "AlwaysOnTop = 2"), 0, true, false, true},
        {"a corrupted file: the defaults",
         withValue(withValue(kDefaults, "minmax = 2", "minmax = 3"), "fullcomp = 2", "fullcomp = 1"), 1, true,
         false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (!row.file.isEmpty()) writeSettings(row.file);
        DisplayMachine machine("orv-f10-quad");
        MessageBoxes boxes;
        auto window = start(machine);
        EXPECT_EQ(boxes.seen.size(), std::size_t(row.warnings));
        EXPECT_EQ(window->isVisible(), row.visible);
        EXPECT_EQ(window->compactView(), row.compact);
        EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), row.onTop);
        EXPECT_EQ(window->startPreferences->minimizedItem()->isChecked(), !row.visible);
        EXPECT_EQ(window->startPreferences->compactStartItem()->isChecked(), row.compact);
        EXPECT_EQ(window->startPreferences->alwaysOnTopItem()->isChecked(), row.onTop);
        expectConsistent(*window, "after start");
        window.reset();
        clearHome();
    }
}

// Temporaries that writes killed half-way left are gone once the program has started.
TEST_F(AppEngineTest, WhatKilledWritesLeftIsGoneAtStart) {
    writeSettings(kDefaults);
    ASSERT_TRUE(QDir().mkpath(configHome() + "/autostart"));
    const QStringList stale = {settingsFile() + ".k1LLed", entryFile() + ".Xy98Zw"};
    for (const QString& path : stale) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half");
    }
    DisplayMachine machine("orv-f10-quad");
    MessageBoxes boxes;
    auto window = start(machine);
    for (const QString& path : stale) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(settingsBytes(), kDefaults);
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(AppEngineTest, HiddenCoresAreReportedAndTheStartGoesOn) {
    DisplayMachine machine("orv-f10-hidden");
    MessageBoxes boxes;
    auto window = start(machine);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].title, kProgram);
    EXPECT_EQ(boxes.seen[0].text, "Your system is equipped with multi-core processors, however support is not enabled "
                                  "in your OS and/or BIOS.  \n ORV Kestrune can not display information on all "
                                  "processor cores.");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->nodePages->maxNodeWidgets().size(), 1);
}

TEST_F(AppEngineTest, WithoutThePictureStoreTheWindowDoesNotStart) {
    DisplayMachine machine("orv-f10-quad");
    machine.context.images = nullptr;
    MessageBoxes boxes;
    Window window(&machine.context, machine.sim().powerSchemeFacility(), nullptr);
    EXPECT_FALSE(window.initialize());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen[0].title, kProgram);
    EXPECT_EQ(boxes.seen[0].text, "Out of memory");
    EXPECT_FALSE(window.trayIcon);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(AppEngineTest, OnlyAlwaysOnTopTakesEffectAtOnceAndAHiddenWindowStaysHidden) {
    DisplayMachine machine("orv-f10-quad");
    auto window = start(machine);
    const StartPreferences& preferences = *window->startPreferences;
    // Minimised and compact take effect at the next start only; the window is as it was.
    preferences.minimizedItem()->trigger();
    preferences.compactStartItem()->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->compactView());

    preferences.alwaysOnTopItem()->trigger();
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowIcon().isNull());
    expectConsistent(*window, "on top, shown");

    window->hideItem->trigger();
    preferences.alwaysOnTopItem()->trigger();
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isHidden());
    expectConsistent(*window, "not on top, hidden");
}

TEST_F(AppEngineTest, TheTrayMenuHoldsTheCommandsAndBothSubmenus) {
    DisplayMachine machine("orv-f10-quad");
    auto window = start(machine);
    QStringList items;
    for (const QAction* a : window->trayPopup->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, QStringList({"Show ORV Kestrune", "Hide ORV Kestrune", "Compact ORV Kestrune",
                                  "Set Power Scheme...", "&Settings...", "-", "&Help", "&About", "-", "&Quit"}));
    EXPECT_EQ(window->m_PowerSchemesAction->menu(), window->schemesPopup);
    EXPECT_EQ(window->m_SettingsAction->menu(), window->startPreferences->settingsPopup());
    EXPECT_EQ(window->trayIcon->popup(), window->trayPopup);
    EXPECT_EQ(window->schemeItems()[0], "Balanced *");
}

TEST_F(AppEngineTest, ViewsShowAndHideKeepTheMenusInStep) {
    DisplayMachine machine("orv-f10-server");
    auto window = start(machine);
    expectConsistent(*window, "start");
    ASSERT_EQ(window->nodePages->minNodeWidgets().size(), 2);
    ASSERT_EQ(window->nodePages->maxNodeWidgets().size(), 2);

    window->hideItem->trigger();
    EXPECT_TRUE(window->isHidden());
    expectConsistent(*window, "hidden");

    // Compact from the tray menu while hidden shows the window in the compact view.
    window->compactItem->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->compactView());
    EXPECT_FALSE(window->statusBar()->isVisible());
    expectConsistent(*window, "compact from the tray");
    // The compact page alone sizes the window: no taller than its nodes or the window's minimum.
    const int compactHeight = window->nodePages->minNodeWidgets()[0]->sizeHint().height();
    EXPECT_EQ(window->height(), std::max(compactHeight, window->minimumHeight()));

    // The request can arrive more than once; the end state is the same.
    window->changeView(window->View_Min);
    window->changeView(window->View_Min);
    EXPECT_TRUE(window->compactView());
    expectConsistent(*window, "compact twice");

    window->View_Max->trigger();
    EXPECT_FALSE(window->compactView());
    EXPECT_TRUE(window->menuBar()->isVisible());
    EXPECT_GT(window->height(), compactHeight);
    expectConsistent(*window, "full from the View menu");

    window->File_Hide->trigger();
    expectConsistent(*window, "hidden from the File menu");
    window->onWakeUp();
    EXPECT_TRUE(window->isVisible());
    expectConsistent(*window, "woken while hidden");

    window->showMinimized();
    window->onWakeUp();
    EXPECT_FALSE(window->isMinimized());
    expectConsistent(*window, "woken while minimised");

    window->showItem->trigger();  // disabled items do nothing
    expectConsistent(*window, "Show while shown");
}

TEST_F(AppEngineTest, CompactNodesKeepTheirHeightWhenTheWindowIsTaller) {
    writeSettings(withValue(kDefaults, "fullcomp = 2", "fullcomp = 1"));
    DisplayMachine machine("orv-f0f-dual");  // one node of two cores: shorter than the window's minimum
    auto window = start(machine);
    ASSERT_TRUE(window->compactView());
    ASSERT_EQ(window->height(), window->minimumHeight());
    for (const MinNodeWidget* node : window->nodePages->minNodeWidgets()) {
        for (const MinCoreWidget* core : node->coreWidgets()) EXPECT_EQ(core->height(), core->sizeHint().height());
        // The spare height stays inside the node's dark panel, below its lines.
        EXPECT_EQ(node->geometry().bottom(), window->centralWidget()->height() - 1);
    }
}

TEST_F(AppEngineTest, TheTitleBarCloseButtonHidesAndQuitEndsTheLoop) {
    DisplayMachine machine("orv-f10-quad");
    auto window = start(machine);
    QCloseEvent close;
    QApplication::sendEvent(window.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(window->trayIcon);
    expectConsistent(*window, "closed from the title bar");
    window->showItem->trigger();

    // As in the program: the window is the main widget, and the event loop runs.
    auto* app = qobject_cast<ShellApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    app->setMainWidget(window.get());
    QWidget other;
    bool stillRunning = false;
    QTimer::singleShot(0, [&] {
        // Closing the last other window on the screen while the main one is hidden ends nothing.
        window->hideItem->trigger();
        other.show();
        other.close();
        QTimer::singleShot(50, [&] {
            stillRunning = true;
            window->trayPopup->actions().constLast()->trigger();  // "&Quit"
        });
    });
    // A bound on the loop that goes with this test: left pending, it would end a later test's message box.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    bound.start(5000);
    EXPECT_EQ(app->exec(), 0);
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(window->isHidden());
    app->setMainWidget(nullptr);
}

TEST_F(AppEngineTest, AMinimisedWindowComesBackFromTheTray) {
    DisplayMachine machine("orv-f10-quad");
    auto window = start(machine);
    const std::function<void()> ways[] = {
        [&] { window->showItem->trigger(); },
        [&] { emit window->trayIcon->doubleClicked(QPoint(1, 1)); },
    };
    for (const auto& bringBack : ways) {
        window->showMinimized();
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->isMinimized());
        EXPECT_TRUE(window->showItem->isEnabled()) << "Show is offered for a minimised window";
        expectConsistent(*window, "minimised");
        bringBack();
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(window->isVisible());
        expectConsistent(*window, "brought back");
    }
}

TEST_F(AppEngineTest, WithoutANotificationAreaTheWindowShowsAndItsCompactViewCanBeLeft) {
    writeSettings(withValue(withValue(kDefaults, "minmax = 2", "minmax = 1"), "fullcomp = 2", "fullcomp = 1"));
    DisplayMachine machine("orv-f10-quad");
    testing::internal::CaptureStderr();
    auto window = start(machine, {kExecutable, QString()}, nullptr, false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(window->isVisible()) << "a window started minimised would be out of reach";
    const std::string why = "kestrune: the desktop has no notification area";
    const std::size_t first = said.find(why);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(why, first + 1), std::string::npos) << "said once: " << said;
    expectConsistent(*window, "started shown instead of minimised");

    // The compact view has no menu bar; its view keys work all the same, and a
    // right click in the window offers both views and the History window.
    ASSERT_TRUE(window->compactView());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_FALSE(window->compactView());
    QTest::keyClick(window.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(window->compactView());
    EXPECT_EQ(window->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(window->actions(), QList<QAction*>({window->View_Max, window->View_Min,
                                                  window->findChild<QAction*>(QStringLiteral("View_History"))}));
    expectConsistent(*window, "after the view keys");
}

// A machine file of `nodes` nodes with `cores` cores each, family 10h.
std::string machineOf(int nodes, int cores) {
    std::string json = R"({"cpu": {"family": "0x10", "model": 2}, "nodes": [)";
    for (int n = 0; n < nodes; ++n) json += std::string(n ? "," : "") + R"({"cores": )" + std::to_string(cores) + "}";
    json += R"(], "processors": [)";
    for (int p = 0; p < nodes * cores; ++p) {
        json += std::string(p ? "," : "") + R"({"os": )" + std::to_string(p) + R"(, "apic": )" +
                std::to_string(p) + R"(, "node": )" + std::to_string(p / cores) + "}";
    }
    return json + "]}";
}

// Every panel of the shown view has at least the size it asks for: nothing is
// squeezed or cut, so scrolling reaches all of it.
bool atLeastItsSizeHint(const QWidget& widget) {
    return widget.width() >= widget.sizeHint().width() && widget.height() >= widget.sizeHint().height();
}
void expectWholePanels(const Window& window) {
    if (window.compactView()) {
        for (const MinNodeWidget* node : window.nodePages->minNodeWidgets()) {
            for (const MinCoreWidget* core : node->coreWidgets()) EXPECT_TRUE(atLeastItsSizeHint(*core));
        }
    } else {
        for (const MaxNodeWidget* node : window.nodePages->maxNodeWidgets()) {
            for (const MaxCoreWidget* core : node->coreWidgets()) EXPECT_TRUE(atLeastItsSizeHint(*core));
        }
    }
    EXPECT_TRUE(atLeastItsSizeHint(*window.viewWidgetStack));
}

TEST_F(AppEngineTest, TheWindowTakesItsNaturalSizeOrTheScreenAndThenScrolls) {
    struct Row {
        const char* label;
        std::string machine;
        bool scrollsInFullView;
    };
    const Row rows[] = {
        {"one node of four cores fits", "orv-f10-quad", false},
        {"four nodes of eight cores are taller than the screen", machineOf(4, 8), true},
        {"six nodes are wider and taller", machineOf(6, 4), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        DisplayMachine machine(row.machine);
        auto window = start(machine);
        const QRect screen = window->screen()->availableGeometry();
        for (QAction* view : {window->View_Max, window->View_Min, window->View_Max}) {
            window->changeView(view);
            QCoreApplication::processEvents();
            SCOPED_TRACE(window->compactView() ? "compact" : "full");
            EXPECT_TRUE(screen.contains(window->frameGeometry()))
                << window->frameGeometry().width() << "x" << window->frameGeometry().height();
            const bool scrolls = window->nodeScrollArea->verticalScrollBar()->isVisible() ||
                                 window->nodeScrollArea->horizontalScrollBar()->isVisible();
            if (!window->compactView()) {
                EXPECT_EQ(scrolls, row.scrollsInFullView);
            }
            // A view that fits is shown whole, at its natural size.
            if (!scrolls) {
                EXPECT_EQ(window->size(), window->sizeHint().expandedTo(window->minimumSize()));
            }
            expectWholePanels(*window);
        }
    }
}

TEST_F(AppEngineTest, TheWindowFitsItselfToTheScreenItMovesTo) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2) GTEST_SKIP() << "needs two screens (the test app.two-screens has them)";
    DisplayMachine machine(machineOf(4, 8));  // 850 x 842 pixels in the full view
    auto window = start(machine);
    QScreen* const first = window->screen();
    QScreen* const other = first == screens[0] ? screens[1] : screens[0];
    for (QScreen* screen : {other, first, other}) {
        const QRect area = screen->availableGeometry();
        SCOPED_TRACE(screen->name().toStdString());
        window->move(area.topLeft());
        QCoreApplication::processEvents();
        ASSERT_EQ(window->screen(), screen);
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height();
        // Too tall for either screen: as tall as the screen allows, and the node area scrolls.
        EXPECT_EQ(window->frameGeometry().height(), area.height());
        EXPECT_TRUE(window->nodeScrollArea->verticalScrollBar()->isVisible());
        expectWholePanels(*window);
    }
}

TEST_F(AppEngineTest, TheSchemeToolsWayIsNotPolledOnTheTick) {
    DisplayMachine machine("orv-f10-quad");
    auto window = start(machine);
    machine.sim().powerSchemes().runCommand(u"powercfg -s 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
    window->onUpdateInfo();
    EXPECT_EQ(window->schemeItems()[0], "Balanced *") << "the mark stays until the list is refreshed";
}

TEST_F(AppEngineTest, IndexedSchemesArePolledEveryTick) {
    DisplayMachine machine("orv-f0f-dual");  // OS version 5
    FakeAnnouncements announcements;
    auto window = start(machine, {kExecutable, QString()}, &announcements);
    ASSERT_TRUE(window->schemeItem("Laptop"));
    ASSERT_TRUE(window->schemeItem("Laptop")->isChecked());
    const std::uint32_t alwaysOn = 3;
    ASSERT_EQ(machine.sim().powerSchemes().setActive(alwaysOn), platform::PowerCallResult::Done);
    window->onUpdateInfo();
    EXPECT_FALSE(window->schemeItem("Laptop")->isChecked());
    EXPECT_TRUE(window->schemeItem("Always On")->isChecked());
    EXPECT_EQ(announcements.requests, 0) << "a polled system is never asked to announce";
}

TEST_F(AppEngineTest, AnnouncedChangesAreAskedForOnceOnTheFirstTick) {
    DisplayMachine machine("orv-f10-quad");
    FakeAnnouncements announcements;
    auto window = start(machine, {kExecutable, QString()}, &announcements);
    EXPECT_EQ(announcements.requests, 0) << "asked on the first tick, not before";
    window->onUpdateInfo();
    window->onUpdateInfo();
    ASSERT_EQ(announcements.requests, 1);

    machine.sim().powerSchemes().runCommand(u"powercfg -s a1841308-3541-4fab-bc81-f71556f20b4a");
    announcements.announceFromAnotherThread();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->schemeItems()[2], "Power saver *");

    window.reset();
    EXPECT_FALSE(announcements.callback) << "the window ends the announcements when it goes";
}

TEST(TrayPicture, DecilesOfTheLoad) {
    struct Row {
        int load;
        std::optional<int> picture;
    };
    const Row rows[] = {{0, 0},   {9, 0},    {10, 1},  {19, 1},          {90, 9},         {99, 9},
                        {100, 10}, {109, 10}, {-1, 0}, {-9, 0},          {110, std::nullopt}, {-10, std::nullopt},
                        {2147483647, std::nullopt}};
    for (const Row& row : rows) EXPECT_EQ(trayPicture(row.load), row.picture) << row.load;
}

TEST(TrayPicture, SystemLoadIsTheUnsignedAverageOfTheNodes) {
    struct Row {
        std::vector<int> nodes;
        int load;
    };
    const Row rows[] = {
        {{}, 0},
        {{51, 1}, 26},
        {{100, 100, 99}, 99},
        {{-1}, -1},                 // one node before its first refresh: tray_00
        {{-1, -1}, 2147483647},     // two: far outside, the picture stays
        {{-1, 40}, 19},             // 0xFFFFFFFF + 40 wraps to 39, over 2
    };
    for (const Row& row : rows) EXPECT_EQ(systemLoad(row.nodes), row.load);
}

TEST_F(AppEngineTest, TheTickSetsTheTrayPictureFromTheShownView) {
    DisplayMachine machine(test::kSteadyMachine);
    auto window = start(machine);
    TrayIcon* tray = window->trayIcon;
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->toolTip(), kProgram);
    const auto shows = [&](int decile) {
        return tray->picture().toImage() == machine.images.trayImage(decile).toImage();
    };
    EXPECT_TRUE(shows(0));
    // Sharp in a panel of any height: the icon carries the picture at the larger sizes too.
    EXPECT_TRUE(tray->icon().availableSizes().contains(QSize(32, 32)));

    // Before the panels' first refresh both nodes are at -1: the picture stays.
    window->onUpdateInfo();
    EXPECT_TRUE(shows(0));

    // Loads 50, 51, 52 on node 0 and 1, 2 on node 1: (51 + 1) / 2 = 26 %.
    machine.advanceMs(1000);
    window->nodePages->refreshNow(NodePages::View::Full);
    ASSERT_EQ(window->nodePages->maxNodeWidgets()[0]->averageUtilization(), 51);
    window->onUpdateInfo();
    EXPECT_TRUE(shows(2));
}

// Hidden, the window's panels rest while the tray picture follows the load;
// shown again, the panels show the readings of that moment at once.
TEST_F(AppEngineTest, HiddenThePanelsRestAndTheTrayFollows) {
    DisplayMachine machine(test::kSteadyMachine);
    auto window = start(machine);
    ASSERT_FALSE(window->compactView());
    MaxCoreWidget& core = *window->nodePages->maxNodeWidgets()[0]->coreWidgets()[0];
    const auto shows = [&](int decile) {
        return window->trayIcon->picture().toImage() == machine.images.trayImage(decile).toImage();
    };
    // The test gives the ticks; what the timer gave before is marked over.
    window->displayTick->stop();
    core.m_frequency->setText("mark");
    window->onHide();
    machine.advanceMs(1000);
    window->displayTick->tick();  // the window first, on the loads of the tick before: none yet
    machine.advanceMs(1000);
    window->displayTick->tick();
    EXPECT_TRUE(shows(2)) << "(51 + 1) / 2 = 26 %";
    EXPECT_EQ(core.m_frequency->text(), "mark") << "not refreshed while hidden";

    window->show();
    EXPECT_EQ(core.m_frequency->text(), "2200MHz");
}

TEST(TrayIconTest, ToolTipIsCutTo63Characters) {
    const QString long80 = QString(80, QLatin1Char('x'));
    TrayIcon icon(QPixmap(16, 16), long80, nullptr);
    EXPECT_EQ(icon.toolTip(), long80.left(63));
}

} // namespace
} // namespace kestrune
