// The main window's settings: the settings file, the settings submenu's slots and
// the entry that starts the program at login.

#include "app/AppEngine.h"

#include "app/AppStrings.h"
#include "app/AutostartEntry.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace kestrune {

namespace {

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

std::string autostartFolder() {
    return autostart::autostartDirectory(std::getenv("XDG_CONFIG_HOME"), nativePath(QDir::homePath()).c_str());
}

} // namespace

void AppEngine::writeDefaultSettings(const QString& path) {
    settings::writeFileAtomically(nativePath(path), settings::kDefaultFile);
    preferences = settings::Preferences{};
}

bool AppEngine::readSetting(const QString& path, std::string_view key, int& value) {
    const std::optional<std::string> file = settings::readFile(nativePath(path));
    const std::optional<int> found = file ? settings::findSetting(*file, key) : std::nullopt;
    if (found && (*found == 1 || *found == 2)) {
        value = *found;
        return true;
    }
    QMessageBox::warning(this, QCoreApplication::translate(kMainContext, appName),
                         QCoreApplication::translate("AppEngine",
                                                     "The setting file is corrupted. The new setting file will be made"));
    writeDefaultSettings(path);
    return false;
}

void AppEngine::writeSetting(int value, std::string_view key) {
    // A file that cannot be read is left as it is rather than replaced by nothing.
    const std::optional<std::string> file = settings::readFile(nativePath(settingsPath));
    if (!file) return;
    settings::writeFileAtomically(nativePath(settingsPath), settings::replaceSetting(*file, key, value));
}

void AppEngine::onStartup() {
    // As with the login start it stands for, a failure to write or remove the entry is not reported.
    if (autostartItem->isChecked()) {
        std::string why;
        if (const auto entry = autostart::desktopEntry(nativePath(launch_.executable), launch_.machine.toStdString(),
                                                       &why)) {
            autostart::writeEntry(autostartFolder(), *entry);
        } else {
            // No entry rather than one that starts something else, or nothing.
            autostart::removeEntry(autostartFolder());
            std::fprintf(stderr, "kestrune: no entry to start at login: %s\n", why.c_str());
        }
        writeSetting(2, settings::kStartup);
    } else {
        autostart::removeEntry(autostartFolder());
        writeSetting(1, settings::kStartup);
    }
}

void AppEngine::onStartMinMax() {
    // Takes effect at the next start.
    writeSetting(minimizedItem->isChecked() ? 1 : 2, settings::kMinMax);
}

void AppEngine::onStartFullComp() {
    // Takes effect at the next start.
    writeSetting(compactStartItem->isChecked() ? 1 : 2, settings::kFullComp);
}

void AppEngine::onAlwaysOnTop() {
    const bool on = alwaysOnTopItem->isChecked();
    applyStaysOnTop(on);
    writeSetting(on ? 2 : 1, settings::kAlwaysOnTop);
}

} // namespace kestrune
