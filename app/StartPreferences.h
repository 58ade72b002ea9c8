#pragma once

#include "app/SettingsFile.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <string_view>

class QAction;
class QDir;
class QMenu;
class QWidget;

namespace kestrune {

// What a start at login needs to repeat the start that runs now.
struct LaunchCommand {
    QString executable;  // the program's file, absolute; empty: the running program's own
    QString machine;     // the simulated machine it runs on; empty on the real host
};

// The four start-up preferences: the settings file they are kept in, the tray
// menu's "&Settings..." submenu that shows them as check marks, and the login
// entry that automatic start stands for. Each item flips its own check mark and
// rewrites its line of the file; the object then announces the new value with
// `changed`, so that the window can follow what takes effect at once ("Always
// on top"). Minimised and compact take effect at the next start.
class StartPreferences : public QObject {
    Q_OBJECT
public:
    // `window` carries the submenu and the warning boxes. An empty executable in
    // `launch` is the running program's own.
    StartPreferences(QString settingsPath, LaunchCommand launch, QWidget* window);
    // The submenu goes with it.
    ~StartPreferences() override;

    // The settings file in `home`: "settings.cfg" in the folder ".ORV Kestrune
    // Settings", which is made when missing (a folder that cannot be made shows
    // later, when the file in it cannot be read).
    static QString settingsPathIn(QDir home);

    // Writes the default file where there is none, then reads the four keys. A key
    // that cannot be read brings a warning and the defaults, in the file and here.
    void loadSettings();
    // Checks the items as the preferences say. With automatic start on, the login
    // entry is written anew, with the path of the copy that runs now.
    void checkItems();

    const settings::Preferences& preferences() const { return preferences_; }
    const QString& settingsPath() const { return settingsPath_; }
    QMenu* settingsPopup() const { return settingsPopup_; }
    QAction* autostartItem() const { return autostartItem_; }
    QAction* minimizedItem() const { return minimizedItem_; }
    QAction* compactStartItem() const { return compactStartItem_; }
    QAction* alwaysOnTopItem() const { return alwaysOnTopItem_; }

public slots:
    // Each carries out what its item says now.
    void onStartup();
    void onStartMinMax();
    void onStartFullComp();
    void onAlwaysOnTop();

signals:
    // A preference was chosen: its key in the settings file and its new value (1 or 2).
    void changed(const QString& key, int value);

protected:
    void writeDefaultSettings(const QString& path);
    bool readSetting(const QString& path, std::string_view key, int& value);
    void writeSetting(int value, std::string_view key);

private:
    void store(int value, std::string_view key);
    void retranslate();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* window_;
    QString settingsPath_;
    LaunchCommand launch_;
    settings::Preferences preferences_;
    QPointer<QMenu> settingsPopup_;
    QAction* autostartItem_;
    QAction* minimizedItem_;
    QAction* compactStartItem_;
    QAction* alwaysOnTopItem_;
};

} // namespace kestrune
