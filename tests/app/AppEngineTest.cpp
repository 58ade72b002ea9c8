// The main window on simulated machines, headless: start-up with each kind of
// settings file, the settings items and the file they leave, the login entry,
// the views with Show and Hide, the power-scheme menu, the tray picture and the
// title bar's close button.

#include "../ui/DisplayTestSupport.h"

#include "app/AppEngineWin.h"
#include "app/ShellApplication.h"
#include "app/AutostartEntry.h"
#include "app/SettingsFile.h"
#include "app/TrayIcon.h"
#include "cpu/PlatformAssembly.h"
#include "power/PowerSchemeControl.h"
#include "ui/MaxNodeWidget.h"
#include "ui/MinCoreWidget.h"
#include "ui/MinNodeWidget.h"
#include "ui/PanelValues.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << texts.join(QStringLiteral(" | ")).toStdString();
}

namespace kestrune {
namespace {

using test::DisplayMachine;

// Texts written out here rather than taken from the program, so that a changed text shows.
const QString kProgram = QStringLiteral("ORV Kestrune");
const QString kCorrupted = QStringLiteral("The setting file is corrupted. The new setting file will be made");
const QString kSchemeFailed = QStringLiteral("Failed to set the system to that power scheme");

struct SeenBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Answers every message box that opens while it lives, and remembers what each said.
class MessageBoxes {
public:
    MessageBoxes() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            seen.push_back({box->icon(), box->windowTitle(), box->text()});
            box->done(QMessageBox::Ok);
        });
        timer_.start();
    }
    std::vector<SeenBox> seen;

private:
    QTimer timer_;
};

// The main window with its insides in reach.
class Window final : public AppEngineWin {
public:
    using AppEngineWin::AppEngineWin;
    using AppEngine::activeScheme;
    using AppEngine::alwaysOnTopItem;
    using AppEngine::autostartItem;
    using AppEngine::compactItem;
    using AppEngine::compactStartItem;
    using AppEngine::hideItem;
    using AppEngine::maxNodeWidgets;
    using AppEngine::minimizedItem;
    using AppEngine::minNodeWidgets;
    using AppEngine::onUpdateInfo;
    using AppEngine::preferences;
    using AppEngine::refreshItem;
    using AppEngine::schemesPopup;
    using AppEngine::settingsPath;
    using AppEngine::showItem;
    using AppEngine::trayIcon;
    using AppEngine::trayPopup;

    bool compactView() const { return viewWidgetStack->currentWidget() == minStackPage; }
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

// A platform's announcements of scheme changes, told from a thread of its own as the host's are.
class FakeAnnouncements final : public platform::PowerSchemeAnnouncements {
public:
    struct Watch final : Subscription {
        explicit Watch(FakeAnnouncements& owner) : owner_(owner) {}
        ~Watch() override { owner_.callback = nullptr; }
        FakeAnnouncements& owner_;
    };
    std::unique_ptr<Subscription> announceSchemeChanges(std::function<void()> changed) override {
        ++requests;
        callback = std::move(changed);
        return std::make_unique<Watch>(*this);
    }
    void announceFromAnotherThread() {
        std::thread([this] { callback(); }).join();
    }
    int requests = 0;
    std::function<void()> callback;
};

class AppEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        savedHome_ = qgetenv("HOME");
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    }
    void TearDown() override {
        qputenv("HOME", savedHome_);
        if (savedConfig_.isEmpty()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", savedConfig_);
        }
    }

    QString configHome() const { return home_.path() + "/config"; }
    QString settingsFile() const { return home_.path() + "/.ORV Kestrune Settings/settings.cfg"; }
    QString entryFile() const { return configHome() + "/autostart/ORV_Display.desktop"; }

    void writeSettings(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(home_.path() + "/.ORV Kestrune Settings"));
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray settingsBytes() const {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Starts the window on `machine` as main does, minus the event loop.
    std::unique_ptr<Window> start(DisplayMachine& machine, LaunchCommand launch = {kExecutable, QString()},
                                  platform::PowerSchemeAnnouncements* announcements = nullptr) {
        auto window = std::make_unique<Window>(&machine.context, machine.sim().powerSchemeFacility(), announcements,
                                               std::move(launch));
        window->resize(window->minimumSize());
        EXPECT_TRUE(window->initialize());
        QCoreApplication::processEvents();
        return window;
    }

    static inline const QString kExecutable = QStringLiteral("/opt/kestrune/bin/kestrune");

private:
    QTemporaryDir home_;
    QByteArray savedHome_;
    QByteArray savedConfig_;
};

// Show is enabled exactly when the window is hidden, Hide exactly when it is
// visible; Compact and the View menu follow the view; only that view's panels refresh.
void expectConsistent(const Window& window, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(window.showItem->isEnabled(), window.isHidden());
    EXPECT_EQ(window.hideItem->isEnabled(), !window.isHidden());
    EXPECT_EQ(window.compactItem->isChecked(), window.compactView());
    EXPECT_EQ(window.View_Min->isChecked(), window.compactView());
    EXPECT_EQ(window.View_Max->isChecked(), !window.compactView());
    EXPECT_EQ(window.menuBar()->isHidden(), window.compactView());
    for (const MinNodeWidget* node : window.minNodeWidgets) {
        for (const MinCoreWidget* core : node->coreWidgets()) {
            EXPECT_EQ(core->findChild<QTimer*>()->isActive(), window.compactView());
        }
    }
    for (const MaxNodeWidget* node : window.maxNodeWidgets) {
        for (const QTimer* timer : node->findChildren<QTimer*>()) EXPECT_EQ(timer->isActive(), !window.compactView());
    }
}

const QByteArray kDefaults(settings::kDefaultFile.data(), qsizetype(settings::kDefaultFile.size()));

QByteArray withValue(QByteArray text, const char* line, const char* replacement) {
    return text.replace(line, replacement);
}

TEST_F(AppEngineTest, StartsFromEachKindOfSettingsFile) {
    struct Row {
        const char* label;
        std::function<void()> prepare;
        int warnings;
        QByteArray fileAfter;  // empty: not looked at
        bool visible;
        bool compact;
        bool autostart;
    };
    const QByteArray startupTwice = kDefaults + "startup = 2\n";
    const QByteArray allZeroOne =
        QByteArray(kDefaults).replace("= 1\n", "= 01\n").replace("= 2\n", "= 01\n");
    const Row rows[] = {
        {"no file: the defaults are written", [] {}, 0, kDefaults, true, false, false},
        {"minmax 3: one warning and the defaults",
         [this] { writeSettings(withValue(kDefaults, "minmax = 2", "minmax = 3")); }, 1, kDefaults,
         true, false, false},
        {"a key missing: one warning and the defaults",
         [this] { writeSettings(withValue(kDefaults, "fullcomp = 2\n", "")); }, 1, kDefaults, true,
         false, false},
        {"startup twice: the later line counts, and both are rewritten",
         [&] { writeSettings(startupTwice); }, 0,
         QByteArray(startupTwice).replace("startup = 1", "startup = 2"), true, false, true},
        {"01 is 1: hidden, compact, and read as written", [&] { writeSettings(allZeroOne); }, 0,
         allZeroOne, false, true, false},
        {"not a regular file: one warning, replaced by the defaults",
         [this] {
             ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile()).path()));
             ASSERT_EQ(::mkfifo(QFile::encodeName(settingsFile()).constData(), 0600), 0);
         },
         1, kDefaults, true, false, false},
        {"a folder in its place cannot be replaced: four warnings, the defaults in memory",
         [this] { ASSERT_TRUE(QDir().mkpath(settingsFile())); }, 4, {}, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        row.prepare();
        DisplayMachine machine("orv-f10-quad");
        MessageBoxes boxes;
        auto window = start(machine);

        ASSERT_EQ(boxes.seen.size(), std::size_t(row.warnings));
        for (const SeenBox& box : boxes.seen) {
            EXPECT_EQ(box.icon, QMessageBox::Warning);
            EXPECT_EQ(box.title, kProgram);
            EXPECT_EQ(box.text, kCorrupted);
        }
        if (!row.fileAfter.isEmpty()) {
            EXPECT_EQ(settingsBytes(), row.fileAfter);
        }
        EXPECT_EQ(window->isVisible(), row.visible);
        EXPECT_EQ(window->compactView(), row.compact);
        EXPECT_EQ(window->autostartItem->isChecked(), row.autostart);
        EXPECT_EQ(window->minimizedItem->isChecked(), !row.visible);
        EXPECT_EQ(window->compactStartItem->isChecked(), row.compact);
        EXPECT_FALSE(window->alwaysOnTopItem->isChecked());
        EXPECT_EQ(QFile::exists(entryFile()), row.autostart);
        expectConsistent(*window, "after start");
        window.reset();
        QDir(QFileInfo(settingsFile()).path()).removeRecursively();
        QDir(configHome()).removeRecursively();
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
    EXPECT_EQ(window->maxNodeWidgets.size(), 1);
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

TEST_F(AppEngineTest, SettingsItemsRewriteTheirLineAndNothingElse) {
    writeSettings(QByteArray(kDefaults).replace("= 1\n", "= 01\n"));
    DisplayMachine machine("orv-f10-quad");
    MessageBoxes boxes;
    auto window = start(machine);
    const QByteArray before = settingsBytes();

    struct Step {
        QAction* Window::*item;
        const char* line;
        const char* becomes;
    };
    // Each toggle stores one digit: "01" becomes "2", and the file is a byte shorter with nothing of "01" left.
    const Step steps[] = {
        {&Window::minimizedItem, "minmax = 2", "minmax = 1"},
        {&Window::compactStartItem, "fullcomp = 2", "fullcomp = 1"},
        {&Window::alwaysOnTopItem, "AlwaysOnTop = 01", "AlwaysOnTop = 2"},
        {&Window::autostartItem, "startup = 01", "startup = 2"},
        {&Window::minimizedItem, "minmax = 1", "minmax = 2"},
        {&Window::alwaysOnTopItem, "AlwaysOnTop = 2", "AlwaysOnTop = 1"},
        {&Window::autostartItem, "startup = 2", "startup = 1"},
    };
    QByteArray expected = before;
    for (const Step& step : steps) {
        QAction* item = (*window).*step.item;
        SCOPED_TRACE(item->text().toStdString() + " -> " + step.becomes);
        const bool wasChecked = item->isChecked();
        item->trigger();
        EXPECT_NE(item->isChecked(), wasChecked);
        expected.replace(step.line, step.becomes);
        EXPECT_EQ(settingsBytes(), expected);
    }
    EXPECT_EQ(expected.size(), before.size() - 2) << "two values went from \"01\" to one digit";
    EXPECT_TRUE(boxes.seen.empty());
    // Minimised and compact take effect at the next start only; the window is as it was.
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->compactView());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(QFile::exists(entryFile()));
    expectConsistent(*window, "after the toggles");
}

TEST_F(AppEngineTest, AlwaysOnTopTakesEffectAtOnceAndKeepsAHiddenWindowHidden) {
    DisplayMachine machine("orv-f10-quad");
    auto window = start(machine);
    window->alwaysOnTopItem->trigger();
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowIcon().isNull());
    expectConsistent(*window, "on top, shown");

    window->hideItem->trigger();
    window->alwaysOnTopItem->trigger();
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isHidden());
    expectConsistent(*window, "not on top, hidden");
}

TEST_F(AppEngineTest, LoginEntryIsWrittenRewrittenWithTheNewPathAndDeleted) {
    writeSettings(withValue(kDefaults, "startup = 1", "startup = 2"));
    DisplayMachine machine("orv-f10-quad");
    const std::string machineFile = "/home/someone/machines/my machine.json";
    {
        auto window = start(machine, {QStringLiteral("/opt/one/kestrune"), QString::fromStdString(machineFile)});
        EXPECT_TRUE(window->autostartItem->isChecked());
        EXPECT_EQ(fileBytes(entryFile()).toStdString(), autostart::desktopEntry("/opt/one/kestrune", machineFile));
    }
    // The program moved: the next start writes its new place, on the host without a machine.
    auto window = start(machine, {QStringLiteral("/usr/local/bin/kestrune"), QString()});
    EXPECT_EQ(fileBytes(entryFile()).toStdString(), autostart::desktopEntry("/usr/local/bin/kestrune", ""));
    EXPECT_EQ(settingsBytes(), withValue(kDefaults, "startup = 1", "startup = 2"));

    window->autostartItem->trigger();
    EXPECT_FALSE(QFile::exists(entryFile()));
    EXPECT_EQ(settingsBytes(), kDefaults);
}

TEST_F(AppEngineTest, ViewsShowAndHideKeepTheMenusInStep) {
    DisplayMachine machine("orv-f10-server");
    auto window = start(machine);
    expectConsistent(*window, "start");
    ASSERT_EQ(window->minNodeWidgets.size(), 2);
    ASSERT_EQ(window->maxNodeWidgets.size(), 2);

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
    const int compactHeight = window->minNodeWidgets[0]->sizeHint().height();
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
    for (const MinNodeWidget* node : window->minNodeWidgets) {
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
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(app->exec(), 0);
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(window->isHidden());
    app->setMainWidget(nullptr);
}

TEST_F(AppEngineTest, SchemeMenuSwitchesAndWarnsWhenTheSystemRefuses) {
    DisplayMachine machine("orv-f10-quad");
    auto window = start(machine);
    EXPECT_EQ(window->schemeItems(),
              QStringList({"Balanced *", "High performance", "Power saver", "-", "Refresh Power Scheme List"}));

    MessageBoxes boxes;
    window->schemeItem("Power saver")->trigger();
    EXPECT_EQ(machine.sim().powerSchemes().activeName(), "Power saver");
    EXPECT_EQ(window->schemeItems(),
              QStringList({"Balanced", "High performance", "Power saver *", "-", "Refresh Power Scheme List"}));

    // Choosing the checked scheme again runs nothing and leaves the mark.
    const std::size_t commands = machine.sim().powerSchemes().commands().size();
    window->schemeItem("Power saver")->trigger();
    EXPECT_EQ(machine.sim().powerSchemes().commands().size(), commands);
    EXPECT_EQ(window->schemeItems()[2], "Power saver *");
    EXPECT_TRUE(boxes.seen.empty());

    // Changed elsewhere: the scheme tool's way is not polled, so the mark stays until the list is refreshed.
    machine.sim().powerSchemes().runCommand(u"powercfg -s 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
    window->onUpdateInfo();
    EXPECT_EQ(window->schemeItems()[2], "Power saver *");
    window->refreshItem->trigger();
    EXPECT_EQ(window->schemeItems()[1], "High performance *");
}

// A control whose switch the system refuses.
class RefusingSchemes final : public PowerSchemeControl {
public:
    bool setActiveScheme(const std::u16string&) override { return false; }
    void selectHighPerformance() override {}
    void selectPowerSaver() override {}
    void selectBalanced() override {}
    std::vector<std::u16string> listSchemes() override { return {u"Quiet & Cool", u"Loud"}; }
    std::u16string activeSchemeName() override { return u"Loud"; }
};

TEST_F(AppEngineTest, ARefusedSchemeGivesTheWarningAndTheMarksStay) {
    DisplayMachine machine("orv-f10-quad");
    ProcessorModel::Assembly(machine.model()).setPowerSchemes(std::make_unique<RefusingSchemes>());
    auto window = start(machine);
    EXPECT_EQ(window->schemeItems(), QStringList({"Quiet && Cool", "Loud *", "-", "Refresh Power Scheme List"}));

    MessageBoxes boxes;
    window->schemeItem("Quiet && Cool")->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].title, kProgram);
    EXPECT_EQ(boxes.seen[0].text, kSchemeFailed);
    EXPECT_EQ(window->schemeItems(), QStringList({"Quiet && Cool", "Loud *", "-", "Refresh Power Scheme List"}));
}

TEST_F(AppEngineTest, WithoutPowerSchemesTheMenuOffersOnlyTheRefresh) {
    DisplayMachine machine("orv-f10-quad");
    ProcessorModel::Assembly(machine.model()).setPowerSchemes(nullptr);
    auto window = start(machine);
    EXPECT_EQ(window->schemeItems(), QStringList({"-", "Refresh Power Scheme List"}));
    window->refreshItem->trigger();
    window->onUpdateInfo();
    EXPECT_EQ(window->schemeItems(), QStringList({"-", "Refresh Power Scheme List"}));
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

TEST_F(AppEngineTest, AnnouncedChangesMoveTheMarkAndAreAskedForOnce) {
    DisplayMachine machine("orv-f10-quad");
    FakeAnnouncements announcements;
    auto window = start(machine, {kExecutable, QString()}, &announcements);
    EXPECT_EQ(announcements.requests, 0) << "asked on the first tick, not before";
    window->onUpdateInfo();
    window->onUpdateInfo();
    ASSERT_EQ(announcements.requests, 1);

    machine.sim().powerSchemes().runCommand(u"powercfg -s a1841308-3541-4fab-bc81-f71556f20b4a");
    window->onUpdateInfo();
    EXPECT_EQ(window->schemeItems()[0], "Balanced *") << "no poll on a tick";
    announcements.announceFromAnotherThread();
    EXPECT_EQ(window->schemeItems()[0], "Balanced *") << "the poll runs on the window's thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(window->schemeItems()[2], "Power saver *");
    EXPECT_EQ(window->schemeItems()[0], "Balanced");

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
    const auto shows = [&](int decile) { return tray->picture().toImage() == machine.images.trayImage(decile).toImage(); };
    EXPECT_TRUE(shows(0));

    // Before the panels' first refresh both nodes are at -1: the picture stays.
    window->onUpdateInfo();
    EXPECT_TRUE(shows(0));

    // Loads 50, 51, 52 on node 0 and 1, 2 on node 1: (51 + 1) / 2 = 26 %.
    machine.advanceMs(1000);
    for (const MaxNodeWidget* node : window->maxNodeWidgets) {
        for (QTimer* timer : node->findChildren<QTimer*>()) QMetaObject::invokeMethod(timer, "timeout");
    }
    ASSERT_EQ(window->maxNodeWidgets[0]->averageUtilization(), 51);
    window->onUpdateInfo();
    EXPECT_TRUE(shows(2));
}

TEST(TrayIconTest, ToolTipIsCutTo63Characters) {
    const QString long80 = QString(80, QLatin1Char('x'));
    TrayIcon icon(QPixmap(16, 16), long80, nullptr);
    EXPECT_EQ(icon.toolTip(), long80.left(63));
}

} // namespace
} // namespace kestrune
