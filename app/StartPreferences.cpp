#include "app/StartPreferences.h"

#include "app/AppStrings.h"
#include "app/AutostartEntry.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace kestrune {

namespace {

QString text(const char* source) {
    return QCoreApplication::translate("AppEngine", source);
}

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

std::string autostartFolder() {
    return autostart::autostartDirectory(std::getenv("XDG_CONFIG_HOME"), nativePath(QDir::homePath()).c_str());
}

} // namespace

StartPreferences::StartPreferences(QString settingsPath, LaunchCommand launch, QWidget* window)
    : QObject(window), window_(window), settingsPath_(std::move(settingsPath)), launch_(std::move(launch)) {
    if (launch_.executable.isEmpty()) launch_.executable = QCoreApplication::applicationFilePath();
    settingsPopup_ = new QMenu(window);
    settingsPopup_->setObjectName(QStringLiteral("settingsPopup"));
    const auto item = [this](const char* name, void (StartPreferences::*slot)()) {
        QAction* action = settingsPopup_->addAction(QString());
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    autostartItem_ = item("autostartItem", &StartPreferences::onStartup);
    minimizedItem_ = item("minimizedItem", &StartPreferences::onStartMinMax);
    compactStartItem_ = item("compactStartItem", &StartPreferences::onStartFullComp);
    alwaysOnTopItem_ = item("alwaysOnTopItem", &StartPreferences::onAlwaysOnTop);
    retranslate();
    settingsPopup_->installEventFilter(this);
}

StartPreferences::~StartPreferences() {
    // The menu's own teardown sends events; by then it is no longer a menu to compare with.
    if (settingsPopup_) settingsPopup_->removeEventFilter(this);
    delete settingsPopup_;
}

QString StartPreferences::settingsPathIn(QDir home) {
    const QString folder = text(".ORV Kestrune Settings");
    home.mkdir(folder);
    return QDir(home.filePath(folder)).filePath(text("settings.cfg"));
}

void StartPreferences::retranslate() {
    autostartItem_->setText(text("&Automatically start ORV Kestrune"));
    minimizedItem_->setText(text("Start ORV Kestrune in minimized mode"));
    compactStartItem_->setText(text("Start ORV Kestrune in compact mode"));
    alwaysOnTopItem_->setText(text("Always on top"));
}

bool StartPreferences::eventFilter(QObject* watched, QEvent* event) {
    if (watched == settingsPopup_ && event->type() == QEvent::LanguageChange) retranslate();
    return QObject::eventFilter(watched, event);
}

void StartPreferences::loadSettings() {
    // What writes killed half-way left beside the settings file and the login entry.
    settings::removeStaleTemporaries(QFile::encodeName(settingsPath_).toStdString());
    const QByteArray home = QFile::encodeName(QDir::homePath());
    const std::string entryFolder = autostart::autostartDirectory(std::getenv("XDG_CONFIG_HOME"), home.constData());
    if (!entryFolder.empty()) {
        settings::removeStaleTemporaries(entryFolder + '/' + std::string(autostart::kEntryFileName));
    }
    if (!QFileInfo::exists(settingsPath_)) writeDefaultSettings(settingsPath_);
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
        if (readSetting(settingsPath_, key.name, value)) preferences_.*key.member = value;
    }
}

void StartPreferences::checkItems() {
    // The autostart item's slot writes the entry anew, with the path of the copy that runs now.
    autostartItem_->setChecked(preferences_.startup == 2);
    if (preferences_.startup == 2) onStartup();
    alwaysOnTopItem_->setChecked(preferences_.AlwaysOnTop == 2);
    compactStartItem_->setChecked(preferences_.fullcomp != 2);
    minimizedItem_->setChecked(preferences_.minmax != 2);
}

void StartPreferences::writeDefaultSettings(const QString& path) {
    settings::writeFileAtomically(nativePath(path), settings::kDefaultFile);
    preferences_ = settings::Preferences{};
}

bool StartPreferences::readSetting(const QString& path, std::string_view key, int& value) {
    const std::optional<std::string> file = settings::readFile(nativePath(path));
    const std::optional<int> found = file ? settings::findSetting(*file, key) : std::nullopt;
    if (found && (*found == 1 || *found == 2)) {
        value = *found;
        return true;
    }
    QMessageBox::warning(window_, QCoreApplication::translate(kMainContext, appName),
                         text("The setting file is corrupted. The new setting file will be made"));
    writeDefaultSettings(path);
    return false;
}

void StartPreferences::writeSetting(int value, std::string_view key) {
    // A file that cannot be read is left as it is rather than replaced by nothing.
    const std::optional<std::string> file = settings::readFile(nativePath(settingsPath_));
    if (!file) return;
    settings::writeFileAtomically(nativePath(settingsPath_), settings::replaceSetting(*file, key, value));
}

void StartPreferences::store(int value, std::string_view key) {
    writeSetting(value, key);
    emit changed(QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size())), value);
}

void StartPreferences::onStartup() {
    // As with the login start it stands for, a failure to write or remove the entry is not reported.
    if (autostartItem_->isChecked()) {
        std::string why;
        if (const auto entry = autostart::desktopEntry(nativePath(launch_.executable), launch_.machine.toStdString(),
                                                       &why)) {
            autostart::writeEntry(autostartFolder(), *entry);
        } else {
            // No entry rather than one that starts something else, or nothing.
            autostart::removeEntry(autostartFolder());
            std::fprintf(stderr, "kestrune: no entry to start at login: %s\n", why.c_str());
        }
        store(2, settings::kStartup);
    } else {
        autostart::removeEntry(autostartFolder());
        store(1, settings::kStartup);
    }
}

void StartPreferences::onStartMinMax() {
    store(minimizedItem_->isChecked() ? 1 : 2, settings::kMinMax);
}

void StartPreferences::onStartFullComp() {
    store(compactStartItem_->isChecked() ? 1 : 2, settings::kFullComp);
}

void StartPreferences::onAlwaysOnTop() {
    store(alwaysOnTopItem_->isChecked() ? 2 : 1, settings::kAlwaysOnTop);
}

} // namespace kestrune
