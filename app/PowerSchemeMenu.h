#pragma once

#include "platform/PowerSchemeAnnouncements.h"

#include <QMenu>

#include <map>
#include <memory>
#include <string>

class QAction;

namespace kestrune {

class PowerSchemeControl;

// The tray menu's "Set Power Scheme..." submenu: one checkable item per power
// scheme of the system, the active one checked, then a separator and "Refresh
// Power Scheme List". Choosing a scheme asks the system to make it active; a
// refusal is told in a warning box over the menu's parent. The check marks follow
// the active scheme alone, also when it is changed elsewhere: by a poll, or by the
// platform's announcements once the menu follows them.
class PowerSchemeMenu : public QMenu {
    Q_OBJECT
public:
    // `schemes` is null where the system offers no power schemes: then the menu
    // holds only the refresh item. `parent` also carries the warning box.
    PowerSchemeMenu(std::unique_ptr<PowerSchemeControl> schemes, QWidget* parent);
    // The announcements end before the control goes.
    ~PowerSchemeMenu() override;

    // Reads the schemes and the active one anew and makes the items again.
    void rebuildSchemeMenu();
    // Asks for the active scheme and moves the check mark when it changed.
    void pollPowerScheme();
    // From now on polls each time the platform tells of a change. The platform
    // tells on a thread of its own; the poll runs on the menu's.
    void followAnnouncements(platform::PowerSchemeAnnouncements& announcements);

    // The scheme shown as checked; empty when none is known.
    const std::u16string& activeScheme() const { return activeScheme_; }
    QAction* refreshItem() const { return refreshItem_; }

public slots:
    // An item of this menu was chosen: the refresh item, or a scheme.
    void onChangePowerScheme(QAction* item);

protected:
    void changeEvent(QEvent* event) override;

private:
    void markActiveScheme();

    std::unique_ptr<PowerSchemeControl> schemes;
    std::map<QAction*, std::u16string> schemeOfItem;
    std::map<std::u16string, QAction*> itemOfScheme;
    std::u16string activeScheme_;
    QAction* refreshItem_ = nullptr;
    std::unique_ptr<platform::PowerSchemeAnnouncements::Subscription> subscription_;
};

} // namespace kestrune
