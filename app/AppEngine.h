#pragma once

#include "app/StartPreferences.h"
#include "ui/LastValue.h"
#include "ui/UI_Main.h"

#include <QString>

#include <memory>

class QAction;
class QCloseEvent;
class QMenu;
class QScreen;

namespace kestrune {

struct DisplayContext;
class DisplayTick;
class HistoryRecording;
class HistoryWindow;
class NodePages;
class PowerSchemeMenu;
class TrayIcon;

// The program's main window and the owner of everything the user can command:
// the full and the compact view, the tray icon and its menu, show and hide,
// always on top, help, About and quit. What each part of it does is in a
// collaborator of its own, made by `initialize`: the node panels of both views
// (`NodePages`), the power-scheme submenu (`PowerSchemeMenu`) and the start-up
// preferences with their submenu (`StartPreferences`). The window wires them
// together, applies the preferences and drives a 200 ms tick that follows the
// active power scheme and sets the tray picture.
//
// The tray menu's Show item is enabled exactly when the window is hidden or
// minimised and its Hide item exactly when it is visible, whoever shows or hides
// the window; its Compact item is checked exactly when the compact view is current.
//
// The window opens at its natural size when the screen's available area has room
// for it; otherwise it takes at most that area and its node area scrolls. It
// fits itself again when the view changes and when it moves to another screen.
class AppEngine : public UI_Main {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 200;

    // Keeps what start-up needs; no widget beyond the form is made here.
    explicit AppEngine(DisplayContext* context, LaunchCommand launch = {});
    ~AppEngine() override;

    // Everything else, in named steps; false when the program cannot run (it has
    // told the user why). Called once, before the event loop.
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
    // Opens the History window, made on first use, or brings it to the front.
    void onHistory();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // Whether the desktop has a notification area to keep the program in.
    virtual bool notificationAreaAvailable() const;

    // Called at the start of every tick: here the poll of the active power scheme.
    virtual void checkPowerScheme();
    void applyStaysOnTop(bool on);

    // The 200 ms tick of the window and its panels; the window hidden or minimised, the panels rest.
    DisplayTick* displayTick = nullptr;
    DisplayContext* context;
    TrayIcon* trayIcon = nullptr;
    QMenu* trayPopup = nullptr;
    PowerSchemeMenu* schemesPopup = nullptr;
    // The tray menu's entries of the two submenus.
    QAction* m_PowerSchemesAction = nullptr;
    QAction* m_SettingsAction = nullptr;
    bool powerNotifyPending = true;
    QAction* showItem = nullptr;
    QAction* hideItem = nullptr;
    QAction* compactItem = nullptr;
    QString helpPath;
    NodePages* nodePages = nullptr;
    StartPreferences* startPreferences = nullptr;
    // Every tick is recorded, whether the window or the History window is shown or not.
    std::unique_ptr<HistoryRecording> history;
    HistoryWindow* historyWindow = nullptr;
    QAction* historyItem = nullptr;

private:
    void findPaths();
    void warnIfCoresAreHidden();
    void loadSettings();
    void makeNodePages();
    void makeMenus();
    void makeTrayIcon();
    void startRefreshTimer();
    void applyPreferences();
    void makeHistory();

    void onPreferenceChanged(const QString& key, int value);
    void onScreenChanged(QScreen* screen);
    void showTrayItems();
    void retranslateMenus();
    void fitToContents();
    void updateTrayPicture(int loadPercent);

    LaunchCommand launch_;
    QString settingsPath_;
    QAction* helpItem_ = nullptr;
    QAction* aboutItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    LastValue<int> trayPicture_{0};  // the constructor's picture is tray_00
};

} // namespace kestrune
