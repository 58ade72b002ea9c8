#include "app/AppEngine.h"

#include "app/AboutBox.h"
#include "app/AppStrings.h"
#include "app/HelpLauncher.h"
#include "app/TrayIcon.h"
#include "cpu/ProcessorModel.h"
#include "history/HistoryRecording.h"
#include "hw/ProcessorTopology.h"
#include "power/PowerSchemeControl.h"
#include "ui/DisplayContext.h"
#include "ui/HistoryWindow.h"
#include "ui/Images.h"
#include "ui/MaxNodeWidget.h"
#include "ui/MinNodeWidget.h"
#include "ui/PanelValues.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <chrono>
#include <new>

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
    if (context && context->processorModel) schemes = context->processorModel->takePowerSchemes();
}

AppEngine::~AppEngine() {
    // The icon leaves the notification area before the menu it opens goes.
    delete trayIcon;
    delete trayPopup;
    delete m_PowerSchemesAction;
    delete schemesPopup;
    delete m_SettingsAction;
    delete settingsPopup;
    schemes.reset();
}

bool AppEngine::initialize() {
    findPaths();
    if (!context || !context->images) {
        QMessageBox::critical(this, programName(), text("Out of memory"));
        return false;
    }
    warnIfCoresAreHidden();
    loadSettings();
    makeCompactNodeWidgets();
    makeFullNodeWidgets();
    activeScheme = schemes ? schemes->activeSchemeName() : std::u16string();
    makeMenus();
    makeTrayIcon();
    makeHistory();
    startRefreshTimer();
    applyPreferences();
    return true;
}

void AppEngine::findPaths() {
    applicationDirectory = QDir(QCoreApplication::applicationDirPath());
    if (launch_.executable.isEmpty()) launch_.executable = QCoreApplication::applicationFilePath();
    helpPath = QDir::toNativeSeparators(applicationDirectory.absoluteFilePath(text("ORVKestrune.chm")));
    homeDirectory = QDir::home();
    const QString folder = text(".ORV Kestrune Settings");
    // A folder that cannot be made shows later, when the file in it cannot be read.
    homeDirectory.mkdir(folder);
    settingsPath = QDir(homeDirectory.filePath(folder)).filePath(text("settings.cfg"));
}

void AppEngine::warnIfCoresAreHidden() {
    if (context->processorModel->topology().allCoresVisible) return;
    QMessageBox::warning(this, programName(),
                         text("Your system is equipped with multi-core processors, however support is not enabled in "
                              "your OS and/or BIOS.  \n ORV Kestrune can not display information on all processor "
                              "cores."));
}

void AppEngine::loadSettings() {
    if (!QFileInfo::exists(settingsPath)) writeDefaultSettings(settingsPath);
    struct Key {
        std::string_view name;
        int settings::Preferences::*member;
    };
    const Key keys[] = {{settings::kStartup, &settings::Preferences::startup},
                        {settings::kFullComp, &settings::Preferences::fullcomp},
                        {settings::kMinMax, &settings::Preferences::minmax},
                        {settings::kAlwaysOnTop, &settings::Preferences::AlwaysOnTop}};
    for (const Key& key : keys) {
        int value = 0;
        // A failed read has put the defaults back, in the file and in memory alike.
        if (readSetting(settingsPath, key.name, value)) preferences.*key.member = value;
    }
}

void AppEngine::makeCompactNodeWidgets() {
    const ProcessorTopology& topology = context->processorModel->topology();
    for (std::size_t i = 0; i < topology.nodes.size(); ++i) {
        MinNodeWidget* node = nullptr;
        try {
            node = new MinNodeWidget(context, &topology.nodes[i], minStackPage);
        } catch (const std::bad_alloc&) {
            QMessageBox::critical(this, programName(), text("Out of memory"));
            break;
        }
        const GridCell cell = nodeCell(static_cast<int>(i));
        minStackPageLayout->addWidget(node, cell.row, cell.column);
        minNodeWidgets.append(node);
    }
}

void AppEngine::makeFullNodeWidgets() {
    const ProcessorTopology& topology = context->processorModel->topology();
    for (std::size_t i = 0; i < topology.nodes.size(); ++i) {
        MaxNodeWidget* node = nullptr;
        try {
            node = new MaxNodeWidget(context, &topology.nodes[i], m_frame);
        } catch (const std::bad_alloc&) {
            QMessageBox::critical(this, programName(), text("Out of memory"));
            break;
        }
        const GridCell cell = nodeCell(static_cast<int>(i));
        m_frameLayout->addWidget(node, cell.row, cell.column);
        maxNodeWidgets.append(node);
    }
    // The window can never be smaller than its layout needs.
    mainframeLayout->setSizeConstraint(QLayout::SetMinimumSize);
}

void AppEngine::makeMenus() {
    trayPopup = new QMenu(this);
    trayPopup->setObjectName(QStringLiteral("trayPopup"));
    m_PowerSchemesAction = new QAction(this);
    m_PowerSchemesAction->setObjectName(QStringLiteral("m_PowerSchemesAction"));
    schemesPopup = new QMenu(this);
    schemesPopup->setObjectName(QStringLiteral("schemesPopup"));
    m_SettingsAction = new QAction(this);
    m_SettingsAction->setObjectName(QStringLiteral("m_SettingsAction"));
    settingsPopup = new QMenu(this);
    settingsPopup->setObjectName(QStringLiteral("settingsPopup"));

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
    rebuildSchemeMenu();
    connect(schemesPopup, &QMenu::triggered, this, &AppEngine::onChangePowerScheme);

    m_SettingsAction->setMenu(settingsPopup);
    trayPopup->addAction(m_SettingsAction);
    autostartItem = item(settingsPopup, "autostartItem", [this] { onStartup(); }, this);
    minimizedItem = item(settingsPopup, "minimizedItem", [this] { onStartMinMax(); }, this);
    compactStartItem = item(settingsPopup, "compactStartItem", [this] { onStartFullComp(); }, this);
    alwaysOnTopItem = item(settingsPopup, "alwaysOnTopItem", [this] { onAlwaysOnTop(); }, this);
    for (QAction* setting : settingsPopup->actions()) setting->setCheckable(true);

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
    autostartItem->setText(text("&Automatically start ORV Kestrune"));
    minimizedItem->setText(text("Start ORV Kestrune in minimized mode"));
    compactStartItem->setText(text("Start ORV Kestrune in compact mode"));
    alwaysOnTopItem->setText(text("Always on top"));
    if (refreshItem) refreshItem->setText(text("Refresh Power Scheme List"));
    if (historyItem) historyItem->setText(text("History"));
}

void AppEngine::makeTrayIcon() {
    trayIcon = new TrayIcon(context->images->trayImage(0), programName(), trayPopup);
    trayIcon->setObjectName(QStringLiteral("m_TrayIcon"));
    connect(trayIcon, &TrayIcon::doubleClicked, this, &AppEngine::onShow);
}

void AppEngine::startRefreshTimer() {
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &AppEngine::onUpdateInfo);
    refreshTimer->start(kRefreshMs);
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
    // The autostart item's slot writes the entry anew, with the path of the copy that runs now.
    autostartItem->setChecked(preferences.startup == 2);
    if (preferences.startup == 2) onStartup();

    alwaysOnTopItem->setChecked(preferences.AlwaysOnTop == 2);
    applyStaysOnTop(preferences.AlwaysOnTop == 2);

    compactStartItem->setChecked(preferences.fullcomp != 2);
    changeView(preferences.fullcomp == 2 ? View_Max : View_Min);

    minimizedItem->setChecked(preferences.minmax != 2);
    setVisible(preferences.minmax == 2);
}

void AppEngine::setVisible(bool visible) {
    UI_Main::setVisible(visible);
    if (showItem) showItem->setEnabled(isHidden());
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
    if (full) {
        for (MaxNodeWidget* node : maxNodeWidgets) node->startTimers();
        if (viewWidgetStack->indexOf(maxStackPage) < 0) viewWidgetStack->insertWidget(1, maxStackPage);
        viewWidgetStack->setCurrentWidget(maxStackPage);
        for (MinNodeWidget* node : minNodeWidgets) node->stopTimers();
    } else {
        for (MinNodeWidget* node : minNodeWidgets) node->startTimers();
        viewWidgetStack->setCurrentWidget(minStackPage);
        // Out of the stack, the full page no longer counts for the window's size.
        viewWidgetStack->removeWidget(maxStackPage);
        for (MaxNodeWidget* node : maxNodeWidgets) node->stopTimers();
    }
    showNormal();
    fitToContents();
}

void AppEngine::fitToContents() {
    // The layouts learn of a page change from posted events; the size they ask
    // for before those have run is the old page's.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    adjustSize();
}

void AppEngine::onCompact() {
    // Qt has flipped the item's check mark already; the view that is current decides.
    changeView(viewWidgetStack->currentWidget() == minStackPage ? View_Max : View_Min);
}

void AppEngine::onShow() {
    show();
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
    std::vector<int> averages;
    if (viewWidgetStack->currentWidget() == minStackPage) {
        for (const MinNodeWidget* node : minNodeWidgets) averages.push_back(node->averageUtilization());
    } else if (viewWidgetStack->currentWidget() == maxStackPage) {
        for (const MaxNodeWidget* node : maxNodeWidgets) averages.push_back(node->averageUtilization());
    }
    updateTrayPicture(systemLoad(averages));
}

void AppEngine::updateTrayPicture(int loadPercent) {
    const std::optional<int> picture = trayPicture(loadPercent);
    // Every new picture repaints the notification area's host: only a change is passed on.
    if (picture && trayPicture_.update(*picture) && trayIcon) trayIcon->setPicture(context->images->trayImage(*picture));
}

void AppEngine::checkPowerScheme() {
    pollPowerScheme();
}

} // namespace kestrune
