#include "app/PowerSchemeMenu.h"

#include "app/AppStrings.h"
#include "power/PowerSchemeControl.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>

namespace kestrune {

namespace {

QString text(const char* source) {
    return QCoreApplication::translate("AppEngine", source);
}

// A scheme's name as a menu shows it: an ampersand is no mnemonic.
QString itemText(const std::u16string& name) {
    return QString::fromStdU16String(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

PowerSchemeMenu::PowerSchemeMenu(std::unique_ptr<PowerSchemeControl> control, QWidget* parent)
    : QMenu(parent), schemes(std::move(control)) {
    setObjectName(QStringLiteral("schemesPopup"));
    // A menu hides a separator that comes first; without schemes the one above
    // the refresh item would vanish.
    setSeparatorsCollapsible(false);
    rebuildSchemeMenu();
    connect(this, &QMenu::triggered, this, &PowerSchemeMenu::onChangePowerScheme);
}

PowerSchemeMenu::~PowerSchemeMenu() {
    // Waits for an announcement being made; a poll already posted dies with the menu.
    subscription_.reset();
    schemes.reset();
}

void PowerSchemeMenu::rebuildSchemeMenu() {
    const std::vector<std::u16string> names = schemes ? schemes->listSchemes() : std::vector<std::u16string>();
    activeScheme_ = schemes ? schemes->activeSchemeName() : std::u16string();
    // Clearing deletes the items, so what pointed at them goes too.
    clear();
    schemeOfItem.clear();
    itemOfScheme.clear();
    refreshItem_ = nullptr;
    for (const std::u16string& name : names) {
        QAction* item = addAction(itemText(name));
        item->setCheckable(true);
        item->setChecked(name == activeScheme_);
        schemeOfItem[item] = name;
        itemOfScheme[name] = item;
    }
    addSeparator();
    refreshItem_ = addAction(text("Refresh Power Scheme List"));
    refreshItem_->setObjectName(QStringLiteral("refreshItem"));
}

void PowerSchemeMenu::markActiveScheme() {
    for (const auto& [item, name] : schemeOfItem) item->setChecked(name == activeScheme_);
}

void PowerSchemeMenu::onChangePowerScheme(QAction* item) {
    if (item == refreshItem_) {
        rebuildSchemeMenu();
        return;
    }
    const auto chosen = schemeOfItem.find(item);
    if (chosen == schemeOfItem.end()) return;
    const std::u16string name = chosen->second;
    // Qt has flipped the item's check mark already; the marks follow the active scheme alone.
    if (name == activeScheme_) {
        markActiveScheme();
        return;
    }
    const bool switched = schemes && schemes->setActiveScheme(name);
    if (switched) activeScheme_ = name;
    markActiveScheme();
    if (!switched) {
        QMessageBox::warning(parentWidget(), QCoreApplication::translate(kMainContext, appName),
                             text("Failed to set the system to that power scheme"));
    }
}

void PowerSchemeMenu::pollPowerScheme() {
    if (!schemes) return;
    const std::u16string current = schemes->activeSchemeName();
    if (current == activeScheme_) return;
    schemes->listSchemes();  // refreshes what the control knows of the schemes
    activeScheme_ = current;
    markActiveScheme();
}

void PowerSchemeMenu::followAnnouncements(platform::PowerSchemeAnnouncements& announcements) {
    subscription_ = announcements.announceSchemeChanges([this] {
        QMetaObject::invokeMethod(this, [this] { pollPowerScheme(); }, Qt::QueuedConnection);
    });
}

void PowerSchemeMenu::changeEvent(QEvent* event) {
    QMenu::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && refreshItem_) {
        refreshItem_->setText(text("Refresh Power Scheme List"));
    }
}

} // namespace kestrune
