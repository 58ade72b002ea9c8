#include "app/AppEngine.h"

#include "app/AboutBox.h"
#include "app/AppStrings.h"
#include "app/DataPaths.h"
#include "app/HelpLauncher.h"
#include "app/NodePages.h"
#include "app/PowerSchemeMenu.h"
#include "app/TrayIcon.h"
#include "app/WindowFit.h"
#include "cpu/ProcessorModel.h"
#include "history/HistoryRecording.h"
#include "hw/ProcessorTopology.h"
#include "power/PowerSchemeControl.h"
#include "ui/DisplayContext.h"
#include "ui/DisplayTick.h"
#include "ui/HistoryWindow.h"
#include "ui/Images.h"
#include "ui/PanelValues.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kestrune {

namespace {

constexpr const char* kContext = "AppEngine";

QString text(const char* source) {
    return QCoreApplication::translate(kContext, source);
}

QString programName() {
    return QCoreApplication::translate(kMainContext, appName);
}

} // namespace

AppEngine::AppEngine(DisplayContext* displayContext, LaunchCommand launch)
    : UI_Main(nullptr, nullptr), context(displayContext), launch_(std::move(launch)) {
    // The panels made from here on join the window's tick.
    displayTick = new DisplayTick(this);
    if (context) context->tick = displayTick;
}

AppEngine::~AppEngine() {
    // The icon leaves the notification area before the menu it opens goes.
    delete trayIcon;
    delete trayPopup;
    delete m_PowerSchemesAction;
    delete schemesPopup;  // with the power-scheme control
    delete m_SettingsAction;
    delete startPreferences;  // with its submenu
    delete historyWindow;     // before the recording it draws goes
    if (context && context->tick == displayTick) context->tick = nullptr;
}

bool AppEngine::initialize() {
    findPaths();
    if (!context || !context->images) {
        QMessageBox::critical(this, programName(), text("Out of memory"));
        return false;
    }
    warnIfCoresAreHidden();
    loadSettings();
    makeNodePages();
    makeMenus();
    makeTrayIcon();
    makeHistory();
    startRefreshTimer();
    applyPreferences();
    return true;
}

void AppEngine::findPaths() {
    const QDir applicationDirectory(QCoreApplication::applicationDirPath());
    helpPath = QDir::toNativeSeparators(helpBookPath(applicationDirectory.absolutePath()));
    settingsPath_ = StartPreferences::settingsPathIn(QDir::home());
}

void AppEngine::warnIfCoresAreHidden() {
    if (context->processorModel->topology().allCoresVisible) return;
    QMessageBox::warning(this, programName(),
                         text("Your system is equipped with multi-core processors, however support is not enabled in "
                              "your OS and/or BIOS.  \n ORV Kestrune can not display information on all processor "
                              "cores."));
}

void AppEngine::loadSettings() {
    startPreferences = new StartPreferences(settingsPath_, launch_, this);
    startPreferences->loadSettings();
    connect(startPreferences, &StartPreferences::changed, this, &AppEngine::onPreferenceChanged);
}

void AppEngine::makeNodePages() {
    nodePages = new NodePages(context, this);
    nodePages->makeCompactNodeWidgets(minStackPage, minStackPageLayout);
    nodePages->makeFullNodeWidgets(m_frame, m_frameLayout);
    // The window can never be smaller than its layout needs.
    mainframeLayout->setSizeConstraint(QLayout::SetMinimumSize);
}

void AppEngine::makeMenus() {
    trayPopup = new QMenu(this);
    trayPopup->setObjectName(QStringLiteral("trayPopup"));
    m_PowerSchemesAction = new QAction(this);
    m_PowerSchemesAction->setObjectName(QStringLiteral("m_PowerSchemesAction"));
    // The window owns the processor model's power-scheme control through its submenu.
    schemesPopup = new PowerSchemeMenu(context->processorModel->takePowerSchemes(), this);
    m_SettingsAction = new QAction(this);
    m_SettingsAction->setObjectName(QStringLiteral("m_SettingsAction"));

    const auto item = [](QMenu* menu, const char* name, auto slot, QObject* receiver) {
        QAction* action = menu->addAction(QString());
        action->setObjectName(QLatin1String(name));
        QObject::connect(action, &QAction::triggered, receiver, slot);
        return action;
    };
    showItem = item(trayPopup, "showItem", [this] { onShow(); }, this);
    hideItem = item(trayPopup, "hideItem", [this] { onHide(); }, this);
    compactItem = item(trayPopup, "compactItem", [this] { onCompact(); }, this);
    compactItem->setCheckable(true);

    // A submenu's entry in a Qt menu is an action: the two actions are those entries.
    m_PowerSchemesAction->setMenu(schemesPopup);
    trayPopup->addAction(m_PowerSchemesAction);
    m_SettingsAction->setMenu(startPreferences->settingsPopup());
    trayPopup->addAction(m_SettingsAction);

    trayPopup->addSeparator();
    helpItem_ = item(trayPopup, "helpItem", [this] { onHelp(); }, this);
    aboutItem_ = item(trayPopup, "aboutItem", [this] { onAbout(); }, this);
    trayPopup->addSeparator();
    quitItem_ = item(trayPopup, "quitItem", [this] { onQuit(); }, this);
    retranslateMenus();
}

void AppEngine::retranslateMenus() {
    if (!trayPopup) return;
    showItem->setText(text("Show ") + programName());
    hideItem->setText(text("Hide ") + programName());
    compactItem->setText(text("Compact ") + programName());
    m_PowerSchemesAction->setText(text("Set Power Scheme..."));
    m_SettingsAction->setText(text("&Settings..."));
    helpItem_->setText(text("&Help"));
    aboutItem_->setText(text("&About"));
    quitItem_->setText(text("&Quit"));
    if (historyItem) historyItem->setText(text("History"));
}

void AppEngine::makeTrayIcon() {
    trayIcon = new TrayIcon(context->images->trayImage(0), programName(), trayPopup, nullptr,
                            context->images->trayIcon(0));
    trayIcon->setObjectName(QStringLiteral("m_TrayIcon"));
    connect(trayIcon, &TrayIcon::doubleClicked, this, &AppEngine::onShow);
}

void AppEngine::startRefreshTimer() {
    connect(displayTick, &DisplayTick::ticked, this, &AppEngine::onUpdateInfo);
    // The pictures the first frame did not need, a few a tick once the window is up.
    connect(displayTick, &DisplayTick::ticked, this, [this] { context->images->decodeAhead(); });
    displayTick->follow(this);
    displayTick->start();
}

void AppEngine::makeHistory() {
    history = std::make_unique<HistoryRecording>(*context->processorModel, context->processorTimes,
                                                  std::chrono::milliseconds(kRefreshMs));
    historyItem = new QAction(this);
    historyItem->setObjectName(QStringLiteral("View_History"));
    historyItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+3")));
    connect(historyItem, &QAction::triggered, this, &AppEngine::onHistory);
    viewMenu->addAction(historyItem);
    // The compact view hides the menu bar, and with it its menus' shortcuts; the window's own work in both views.
    addAction(historyItem);
    retranslateMenus();
}

void AppEngine::onHistory() {
    if (!history) return;
    if (!historyWindow) historyWindow = new HistoryWindow(history->recorder(), this);
    historyWindow->show();
    historyWindow->raise();
    historyWindow->activateWindow();
}

void AppEngine::applyPreferences() {
    const settings::Preferences& preferences = startPreferences->preferences();
    startPreferences->checkItems();
    applyStaysOnTop(preferences.AlwaysOnTop == 2);
    changeView(preferences.fullcomp == 2 ? View_Max : View_Min);
    bool shown = preferences.minmax == 2;
    if (!shown && !notificationAreaAvailable()) {
        // Hidden without an icon to bring it back, the program would be out of reach.
        std::fputs("kestrune: the desktop has no notification area to keep the program in, so its window is shown "
                   "although the settings say to start minimized\n",
                   stderr);
        shown = true;
    }
    setVisible(shown);
}

bool AppEngine::notificationAreaAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void AppEngine::onPreferenceChanged(const QString& key, int value) {
    // The other preferences take effect at the next start.
    if (key == QLatin1String(settings::kAlwaysOnTop.data(), qsizetype(settings::kAlwaysOnTop.size()))) {
        applyStaysOnTop(value == 2);
    }
}

void AppEngine::setVisible(bool visible) {
    UI_Main::setVisible(visible);
    showTrayItems();
}

void AppEngine::showTrayItems() {
    // A minimised window counts as visible, yet it is out of sight: Show brings it back.
    if (showItem) showItem->setEnabled(isHidden() || isMinimized());
    if (hideItem) hideItem->setEnabled(!isHidden());
}

void AppEngine::changeView(QAction* action) {
    const bool full = action == View_Max;
    // The group is exclusive: checking one view action unchecks the other, so the
    // View menu follows a change made from the tray menu.
    (full ? View_Max : View_Min)->setChecked(true);
    if (compactItem) compactItem->setChecked(!full);
    menuBar()->setVisible(full);
    statusBar()->setVisible(full);
    if (nodePages) nodePages->refreshOnly(full ? NodePages::View::Full : NodePages::View::Compact);
    if (full) {
        if (viewWidgetStack->indexOf(maxStackPage) < 0) viewWidgetStack->insertWidget(1, maxStackPage);
        viewWidgetStack->setCurrentWidget(maxStackPage);
    } else {
        viewWidgetStack->setCurrentWidget(minStackPage);
        // Out of the stack, the full page no longer counts for the window's size.
        viewWidgetStack->removeWidget(maxStackPage);
    }
    showNormal();
    fitToContents();
}

void AppEngine::fitToContents() {
    // Measured without the limit the last fit set.
    nodeScrollArea->setMinimumSize(0, 0);
    const QSize natural = naturalSize();
    const QSize content = nodeScrollArea->sizeHint();
    const QSize chrome = natural - content;  // menus, status bar, borders
    // The frame around the window is known once the window manager has put one there.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QRect available = screen()->availableGeometry();
    const NodeAreaFit fit = fitNodeArea(content, available.size() - frame - chrome,
                                        style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, nodeScrollArea));
    nodeScrollArea->setMinimumSize(fit.minimum);
    resize(fit.size + chrome);

    // Keeps the whole window, frame and all, on the screen.
    const QSize outer = size() + frame;
    const int lastX = std::max(available.left(), available.right() + 1 - outer.width());
    const int lastY = std::max(available.top(), available.bottom() + 1 - outer.height());
    const QPoint at(std::clamp(x(), available.left(), lastX), std::clamp(y(), available.top(), lastY));
    if (at != pos()) move(at);
}

void AppEngine::showEvent(QShowEvent* event) {
    UI_Main::showEvent(event);
    // The native window exists now; changing the window's flags makes a new one.
    if (QWindow* native = windowHandle()) {
        connect(native, &QWindow::screenChanged, this, &AppEngine::onScreenChanged, Qt::UniqueConnection);
    }
}

void AppEngine::onScreenChanged(QScreen*) {
    // Told while the move that brought the window there is still being carried out,
    // whose size would overwrite the one given now: the window fits itself after it.
    QMetaObject::invokeMethod(this, &AppEngine::fitToContents, Qt::QueuedConnection);
}

void AppEngine::onCompact() {
    // Qt has flipped the item's check mark already; the view that is current decides.
    changeView(viewWidgetStack->currentWidget() == minStackPage ? View_Max : View_Min);
}

void AppEngine::onShow() {
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void AppEngine::onHide() {
    hide();
}

void AppEngine::onQuit() {
    // Hidden, the window accepts the close, and closing the main window ends the program.
    hide();
    close();
}

void AppEngine::onHelp() {
    HelpLauncher::showHelp(helpPath.isEmpty() ? QByteArrayLiteral("ORVKestrune.chm") : helpPath.toLocal8Bit());
}

void AppEngine::onAbout() {
    showAboutBox(this);
}

void AppEngine::closeEvent(QCloseEvent* event) {
    // The title bar's close button sends the program to the notification area;
    // only a window that is already hidden closes.
    if (isHidden()) {
        event->accept();
        return;
    }
    onHide();
    event->ignore();
}

void AppEngine::changeEvent(QEvent* event) {
    UI_Main::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslateMenus();
    if (event->type() == QEvent::WindowStateChange) showTrayItems();
}

void AppEngine::applyStaysOnTop(bool on) {
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
    // Changing the flag makes a new native window, hidden. A hidden window stays
    // hidden, so that Show and Hide keep telling the truth.
    const bool visible = !isHidden();
    const QPoint position = pos();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    move(position);
    if (visible) show();
}

void AppEngine::onUpdateInfo() {
    checkPowerScheme();
    if (history) history->tick(std::chrono::steady_clock::now().time_since_epoch());
    int load = 0;
    if (viewWidgetStack->currentWidget() == minStackPage) {
        load = nodePages->systemLoad(NodePages::View::Compact);
    } else if (viewWidgetStack->currentWidget() == maxStackPage) {
        load = nodePages->systemLoad(NodePages::View::Full);
    }
    updateTrayPicture(load);
}

void AppEngine::updateTrayPicture(int loadPercent) {
    const std::optional<int> picture = trayPicture(loadPercent);
    // Every new picture repaints the notification area's host: only a change is passed on.
    if (picture && trayPicture_.update(*picture) && trayIcon) {
        trayIcon->setPicture(context->images->trayImage(*picture), context->images->trayIcon(*picture));
    }
}

void AppEngine::checkPowerScheme() {
    schemesPopup->pollPowerScheme();
}

} // namespace kestrune
