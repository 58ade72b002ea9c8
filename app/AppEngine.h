#pragma once

#include "app/SettingsFile.h"
#include "ui/LastValue.h"
#include "ui/UI_Main.h"

#include <QDir>
#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <string_view>

class QAction;
class QCloseEvent;
class QMenu;
class QTimer;

namespace kestrune {

struct DisplayContext;
class HistoryRecording;
class HistoryWindow;
class MaxNodeWidget;
class MinNodeWidget;
class PowerSchemeControl;
class TrayIcon;

// What a start at login needs to repeat the start that runs now.
struct LaunchCommand {
    QString executable;  // the program's file, absolute; empty: the running program's own
    QString machine;     // the simulated machine it runs on; empty on the real host
};

// The program's main window and the owner of everything the user can command:
// the full and the compact view, the tray icon and its menu, the settings and
// power-scheme submenus, show and hide, always on top, help, About and quit.
// It fills the form with one node panel per node for each view, applies the
// start-up preferences of the settings file and drives a 200 ms tick that
// follows the active power scheme and sets the tray picture.
//
// The tray menu's Show item is enabled exactly when the window is hidden and
// its Hide item exactly when it is visible, whoever shows or hides the window;
// its Compact item is checked exactly when the compact view is current.
class AppEngine : public UI_Main {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 200;

    // Takes the power-scheme control over from the processor model. No widget
    // beyond the form is made here.
    explicit AppEngine(DisplayContext* context, LaunchCommand launch = {});
    ~AppEngine() override;

    // Everything else, in twelve steps; false when the program cannot run (it
    // has told the user why). Called once, before the event loop.
    bool initialize();

    // Keeps Show and Hide in step with the window.
    void setVisible(bool visible) override;

public slots:
    void onQuit() override;
    void onHelp() override;
    void onAbout() override;
    void onHide() override;
    void changeView(QAction* action) override;

protected slots:
    void onUpdateInfo();
    void onCompact();
    void onShow();
    // The settings items flip their own check marks (Qt's checkable actions); each
    // slot carries out what its item says now.
    void onStartup();
    void onStartMinMax();
    void onStartFullComp();
    void onAlwaysOnTop();
    void onChangePowerScheme(QAction* item);
    // Opens the History window, made on first use, or brings it to the front.
    void onHistory();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

    // Called at the start of every tick: here the poll of the active power scheme.
    virtual void checkPowerScheme();
    // Asks for the active scheme and moves the check mark when it changed.
    void pollPowerScheme();
    void rebuildSchemeMenu();
    void applyStaysOnTop(bool on);

    // The settings file.
    void writeDefaultSettings(const QString& path);
    bool readSetting(const QString& path, std::string_view key, int& value);
    void writeSetting(int value, std::string_view key);

    QList<MinNodeWidget*> minNodeWidgets;  // children of minStackPage, in node order
    QList<MaxNodeWidget*> maxNodeWidgets;  // children of m_frame, in node order
    QTimer* refreshTimer = nullptr;
    DisplayContext* context;
    TrayIcon* trayIcon = nullptr;
    QMenu* trayPopup = nullptr;
    QMenu* schemesPopup = nullptr;
    QMenu* settingsPopup = nullptr;
    std::unique_ptr<PowerSchemeControl> schemes;  // null where the system offers no power schemes
    // The tray menu's entries of the two submenus.
    QAction* m_PowerSchemesAction = nullptr;
    QAction* m_SettingsAction = nullptr;
    std::map<QAction*, std::u16string> schemeOfItem;
    std::map<std::u16string, QAction*> itemOfScheme;
    bool powerNotifyPending = true;
    QAction* showItem = nullptr;
    QAction* hideItem = nullptr;
    QAction* compactItem = nullptr;
    std::u16string activeScheme;
    QAction* autostartItem = nullptr;
    QAction* minimizedItem = nullptr;
    QAction* alwaysOnTopItem = nullptr;
    QAction* compactStartItem = nullptr;
    settings::Preferences preferences;
    QAction* refreshItem = nullptr;
    QDir applicationDirectory;
    QDir homeDirectory;
    QString settingsPath;
    QString helpPath;
    // Every tick is recorded, whether the window or the History window is shown or not.
    std::unique_ptr<HistoryRecording> history;
    HistoryWindow* historyWindow = nullptr;
    QAction* historyItem = nullptr;

private:
    void findPaths();
    void warnIfCoresAreHidden();
    void loadSettings();
    void makeCompactNodeWidgets();
    void makeFullNodeWidgets();
    void makeMenus();
    void makeTrayIcon();
    void startRefreshTimer();
    void applyPreferences();
    void makeHistory();

    void retranslateMenus();
    void markActiveScheme();
    void fitToContents();
    void updateTrayPicture(int loadPercent);

    LaunchCommand launch_;
    QAction* helpItem_ = nullptr;
    QAction* aboutItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    LastValue<int> trayPicture_{0};  // the constructor's picture is tray_00
};

} // namespace kestrune
