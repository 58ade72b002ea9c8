// The View menu's History item on the main window: in the menu, on Ctrl+3 in both
// views, and recording from the first tick whether its window was ever opened.

#include "../ui/DisplayTestSupport.h"

#include "app/AppEngineWin.h"
#include "history/HistoryRecording.h"
#include "ui/DisplayTick.h"
#include "ui/HistoryWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

namespace kestrune {
namespace {

class Window final : public AppEngineWin {
public:
    using AppEngineWin::AppEngineWin;
    using AppEngine::displayTick;
    using AppEngine::history;
};

TEST(HistoryItem, OpensTheHistoryWindowFromTheViewMenuAndCtrl3InBothViews) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    test::DisplayMachine machine("orv-f10-quad");
    machine.context.processorTimes = &machine.sim();
    auto window = std::make_unique<Window>(&machine.context, machine.sim().powerSchemeFacility(), nullptr,
                                           LaunchCommand{QStringLiteral("/opt/kestrune/bin/kestrune"), QString()});
    ASSERT_TRUE(window->initialize());
    qputenv("HOME", savedHome);

    QStringList items;
    for (const QAction* a : window->viewMenu->actions()) items << a->text() + " " + a->shortcut().toString();
    EXPECT_EQ(items, (QStringList{"&Full  Mode Ctrl+1", "&Compact Mode Ctrl+2", "History Ctrl+3"}));

    for (QAction* view : {window->View_Max, window->View_Min}) {
        SCOPED_TRACE(view->objectName().toStdString());
        window->changeView(view);
        window->show();
        // A shortcut works while its action is on a visible widget of the active window: the
        // compact view's menu bar is hidden, so the window itself must hold the item.
        QAction* item = window->findChild<QAction*>("View_History");
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(window->actions().contains(item));
        EXPECT_EQ(item->shortcutContext(), Qt::WindowShortcut);
        item->trigger();
        auto* history = window->findChild<HistoryWindow*>();
        ASSERT_NE(history, nullptr);
        EXPECT_TRUE(history->isVisible());
        EXPECT_TRUE(history->isWindow());
        EXPECT_TRUE(history->updating());
        history->close();
        EXPECT_FALSE(history->updating());
    }

    // Each tick of the window is recorded, with loads from the operating system's times,
    // also while the window is hidden and its panels rest.
    window->displayTick->stop();
    const std::uint64_t before = window->history->recorder().ticks();
    window->hide();
    for (int i = 0; i < 3; ++i) {
        machine.advanceMs(200);
        window->displayTick->tick();
    }
    ASSERT_TRUE(window->displayTick->panelsResting());
    const HistoryRecorder& recorded = window->history->recorder();
    ASSERT_EQ(recorded.coreCount(), 4);
    ASSERT_EQ(recorded.ticks(), before + 3);
    const std::size_t last = recorded.size() - 1;
    for (int c = 0; c < 4; ++c) {
        EXPECT_GE(recorded.at(c, last).reading.loadPercent, 0);
        EXPECT_GT(recorded.at(c, last).reading.frequencyMhz, 0);
    }
}

} // namespace
} // namespace kestrune
