// The start-up preferences on their own: the settings file each kind of file
// leaves behind, the check marks, the lines the items rewrite, the login entry,
// and what the object announces.

#include "AppTestSupport.h"

#include "app/AutostartEntry.h"
#include "app/StartPreferences.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QWidget>

#include <sys/stat.h>

#include <functional>
#include <memory>

namespace kestrune {
namespace {

using test::kCorrupted;
using test::kProgram;
using test::MessageBoxes;
using test::SeenBox;

const QByteArray kDefaults(settings::kDefaultFile.data(), qsizetype(settings::kDefaultFile.size()));

QByteArray withValue(QByteArray text, const char* line, const char* replacement) {
    return text.replace(line, replacement);
}

class StartPreferencesTest : public test::PrivateHome {
protected:
    // Loads the preferences from the test's home as the window does at start-up.
    std::unique_ptr<StartPreferences> load(LaunchCommand launch = {kExecutable, QString()}) {
        auto preferences = std::make_unique<StartPreferences>(StartPreferences::settingsPathIn(QDir::home()),
                                                              std::move(launch), &window_);
        preferences->loadSettings();
        preferences->checkItems();
        return preferences;
    }

private:
    QWidget window_;
};

TEST_F(StartPreferencesTest, EachKindOfSettingsFile) {
    struct Row {
        const char* label;
        std::function<void()> prepare;
        int warnings;
        QByteArray fileAfter;  // empty: not looked at
        settings::Preferences values;
    };
    const settings::Preferences defaults;
    const QByteArray startupTwice = kDefaults + "startup = 2\n";
    const QByteArray allZeroOne = QByteArray(kDefaults).replace("= 1\n", "= 01\n").replace("= 2\n", "= 01\n");
    const Row rows[] = {
        {"no file: the defaults are written", [] {}, 0, kDefaults, defaults},
        {"minmax 3: one warning and the defaults",
         [this] { writeSettings(withValue(kDefaults, "minmax = 2", "minmax = 3")); }, 1, kDefaults, defaults},
        {"a key missing: one warning and the defaults",
         [this] { writeSettings(withValue(kDefaults, "fullcomp = 2\n", "")); }, 1, kDefaults, defaults},
        {"startup twice: the later line counts, and both are rewritten", [&] { writeSettings(startupTwice); }, 0,
         QByteArray(startupTwice).replace("startup = 1", "startup = 2"), {2, 2, 2, 1}},
        {"01 is 1: read as written", [&] { writeSettings(allZeroOne); }, 0, allZeroOne, {1, 1, 1, 1}},
        {"not a regular file: one warning, replaced by the defaults",
         [this] {
             ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile()).path()));
             ASSERT_EQ(::mkfifo(QFile::encodeName(settingsFile()).constData(), 0600), 0);
         },
         1, kDefaults, defaults},
        {"a folder in its place cannot be replaced: four warnings, the defaults in memory",
         [this] { ASSERT_TRUE(QDir().mkpath(settingsFile())); }, 4, {}, defaults},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        row.prepare();
        MessageBoxes boxes;
        auto preferences = load();

        ASSERT_EQ(boxes.seen.size(), std::size_t(row.warnings));
        for (const SeenBox& box : boxes.seen) {
            EXPECT_EQ(box.icon, QMessageBox::Warning);
            EXPECT_EQ(box.title, kProgram);
            EXPECT_EQ(box.text, kCorrupted);
        }
        if (!row.fileAfter.isEmpty()) {
            EXPECT_EQ(settingsBytes(), row.fileAfter);
        }
        const settings::Preferences& values = preferences->preferences();
        EXPECT_EQ(values.minmax, row.values.minmax);
        EXPECT_EQ(values.fullcomp, row.values.fullcomp);
        EXPECT_EQ(values.startup, row.values.startup);
        EXPECT_EQ(values.AlwaysOnTop, row.values.AlwaysOnTop);
        EXPECT_EQ(preferences->autostartItem()->isChecked(), values.startup == 2);
        EXPECT_EQ(preferences->minimizedItem()->isChecked(), values.minmax == 1);
        EXPECT_EQ(preferences->compactStartItem()->isChecked(), values.fullcomp == 1);
        EXPECT_EQ(preferences->alwaysOnTopItem()->isChecked(), values.AlwaysOnTop == 2);
        EXPECT_EQ(QFile::exists(entryFile()), values.startup == 2);
        preferences.reset();
        clearHome();
    }
}

TEST_F(StartPreferencesTest, ItemsRewriteTheirLineAndAnnounceTheNewValue) {
    writeSettings(QByteArray(kDefaults).replace("= 1\n", "= 01\n"));
    MessageBoxes boxes;
    auto preferences = load();
    QSignalSpy announced(preferences.get(), &StartPreferences::changed);
    const QByteArray before = settingsBytes();

    struct Step {
        QAction* (StartPreferences::*item)() const;
        const char* line;
        const char* becomes;
        const char* key;
        int value;
    };
    // Each toggle stores one digit: "01" becomes "2", and the file is a byte shorter with nothing of "01" left.
    const Step steps[] = {
        {&StartPreferences::minimizedItem, "minmax = 2", "minmax = 1", "minmax", 1},
        {&StartPreferences::compactStartItem, "fullcomp = 2", "fullcomp = 1", "fullcomp", 1},
        {&StartPreferences::alwaysOnTopItem, "AlwaysOnTop = 01", "AlwaysOnTop = 2", "AlwaysOnTop", 2},
        {&StartPreferences::autostartItem, "startup = 01", "startup = 2", "startup", 2},
        {&StartPreferences::minimizedItem, "minmax = 1", "minmax = 2", "minmax", 2},
        {&StartPreferences::alwaysOnTopItem, "AlwaysOnTop = 2", "AlwaysOnTop = 1", "AlwaysOnTop", 1},
        {&StartPreferences::autostartItem, "startup = 2", "startup = 1", "startup", 1},
    };
    QByteArray expected = before;
    for (const Step& step : steps) {
        QAction* item = ((*preferences).*step.item)();
        SCOPED_TRACE(item->text().toStdString() + " -> " + step.becomes);
        const bool wasChecked = item->isChecked();
        item->trigger();
        EXPECT_NE(item->isChecked(), wasChecked);
        expected.replace(step.line, step.becomes);
        EXPECT_EQ(settingsBytes(), expected);
        ASSERT_EQ(announced.size(), 1);
        EXPECT_EQ(announced[0][0].toString(), step.key);
        EXPECT_EQ(announced[0][1].toInt(), step.value);
        announced.clear();
    }
    EXPECT_EQ(expected.size(), before.size() - 2) << "two values went from \"01\" to one digit";
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(QFile::exists(entryFile()));
    EXPECT_EQ(preferences->settingsPopup()->actions().size(), 4);
}

TEST_F(StartPreferencesTest, LoginEntryIsWrittenRewrittenWithTheNewPathAndDeleted) {
    writeSettings(withValue(kDefaults, "startup = 1", "startup = 2"));
    const std::string machineFile = "/home/someone/machines/my machine.json";
    {
        auto preferences = load({QStringLiteral("/opt/one/kestrune"), QString::fromStdString(machineFile)});
        EXPECT_TRUE(preferences->autostartItem()->isChecked());
        EXPECT_EQ(fileBytes(entryFile()).toStdString(), autostart::desktopEntry("/opt/one/kestrune", machineFile));
    }
    // The program moved: the next start writes its new place, on the host without a machine.
    auto preferences = load({QStringLiteral("/usr/local/bin/kestrune"), QString()});
    EXPECT_EQ(fileBytes(entryFile()).toStdString(), autostart::desktopEntry("/usr/local/bin/kestrune", ""));
    EXPECT_EQ(settingsBytes(), withValue(kDefaults, "startup = 1", "startup = 2"));

    preferences->autostartItem()->trigger();
    EXPECT_FALSE(QFile::exists(entryFile()));
    EXPECT_EQ(settingsBytes(), kDefaults);
}

} // namespace
} // namespace kestrune
