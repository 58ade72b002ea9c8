// The main window's power-scheme submenu: the schemes with a check mark on the
// active one, switching, and following a change made elsewhere.

#include "app/AppEngine.h"

#include "app/AppStrings.h"
#include "power/PowerSchemeControl.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>

namespace kestrune {

namespace {

// A scheme's name as a menu shows it: an ampersand is no mnemonic.
QString itemText(const std::u16string& name) {
    return QString::fromStdU16String(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

void AppEngine::rebuildSchemeMenu() {
    const std::vector<std::u16string> names = schemes ? schemes->listSchemes() : std::vector<std::u16string>();
    activeScheme = schemes ? schemes->activeSchemeName() : std::u16string();
    // Clearing deletes the items, so what pointed at them goes too.
    schemesPopup->clear();
    schemeOfItem.clear();
    itemOfScheme.clear();
    refreshItem = nullptr;
    for (const std::u16string& name : names) {
        QAction* item = schemesPopup->addAction(itemText(name));
        item->setCheckable(true);
        item->setChecked(name == activeScheme);
        schemeOfItem[item] = name;
        itemOfScheme[name] = item;
    }
    schemesPopup->addSeparator();
    refreshItem = schemesPopup->addAction(QCoreApplication::translate("AppEngine", "Refresh Power Scheme List"));
    refreshItem->setObjectName(QStringLiteral("refreshItem"));
}

void AppEngine::markActiveScheme() {
    for (const auto& [item, name] : schemeOfItem) item->setChecked(name == activeScheme);
}

void AppEngine::onChangePowerScheme(QAction* item) {
    if (item == refreshItem) {
        rebuildSchemeMenu();
        return;
    }
    const auto chosen = schemeOfItem.find(item);
    if (chosen == schemeOfItem.end()) return;
    const std::u16string name = chosen->second;
    // Qt has flipped the item's check mark already; the marks follow the active scheme alone.
    if (name == activeScheme) {
        markActiveScheme();
        return;
    }
    const bool switched = schemes && schemes->setActiveScheme(name);
    if (switched) activeScheme = name;
    markActiveScheme();
    if (!switched) {
        QMessageBox::warning(this, QCoreApplication::translate(kMainContext, appName),
                             QCoreApplication::translate("AppEngine", "Failed to set the system to that power scheme"));
    }
}

void AppEngine::pollPowerScheme() {
    if (!schemes) return;
    const std::u16string current = schemes->activeSchemeName();
    if (current == activeScheme) return;
    schemes->listSchemes();  // refreshes what the control knows of the schemes
    activeScheme = current;
    markActiveScheme();
}

} // namespace kestrune
