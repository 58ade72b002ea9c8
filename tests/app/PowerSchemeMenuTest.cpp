// The power-scheme submenu on its own: its items and check marks, switching, a
// refusal, a system without schemes, and a change made elsewhere reaching it by
// a poll, by the refresh item or by the platform's announcements.

#include "AppTestSupport.h"
#include "../ui/DisplayTestSupport.h"

#include "app/PowerSchemeMenu.h"
#include "power/PowerSchemeControl.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QWidget>

namespace kestrune {
namespace {

using test::DisplayMachine;
using test::kProgram;
using test::kSchemeFailed;
using test::MessageBoxes;

// "-" for the separator, " *" after a checked item.
QStringList itemsOf(const QMenu& menu) {
    QStringList items;
    for (const QAction* a : menu.actions()) {
        items << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? " *" : ""));
    }
    return items;
}

QAction* itemOf(const QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions()) {
        if (a->text() == text) return a;
    }
    return nullptr;
}

class PowerSchemeMenuTest : public ::testing::Test {
protected:
    QWidget window;
};

TEST_F(PowerSchemeMenuTest, SwitchesAndKeepsTheMarkOnTheActiveScheme) {
    DisplayMachine machine("orv-f10-quad");
    PowerSchemeMenu menu(machine.model().takePowerSchemes(), &window);
    EXPECT_EQ(menu.objectName(), "schemesPopup");
    EXPECT_EQ(itemsOf(menu),
              QStringList({"Balanced *", "High performance", "Power saver", "-", "Refresh Power Scheme List"}));
    EXPECT_EQ(menu.activeScheme(), u"Balanced");

    MessageBoxes boxes;
    itemOf(menu, "Power saver")->trigger();
    EXPECT_EQ(machine.sim().powerSchemes().activeName(), "Power saver");
    EXPECT_EQ(itemsOf(menu),
              QStringList({"Balanced", "High performance", "Power saver *", "-", "Refresh Power Scheme List"}));

    // Choosing the checked scheme again runs nothing and leaves the mark.
    const std::size_t commands = machine.sim().powerSchemes().commands().size();
    itemOf(menu, "Power saver")->trigger();
    EXPECT_EQ(machine.sim().powerSchemes().commands().size(), commands);
    EXPECT_EQ(itemsOf(menu)[2], "Power saver *");
    EXPECT_TRUE(boxes.seen.empty());

    // Changed elsewhere: the mark stays until the list is refreshed, or a poll asks.
    machine.sim().powerSchemes().runCommand(u"powercfg -s 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
    EXPECT_EQ(itemsOf(menu)[2], "Power saver *");
    menu.refreshItem()->trigger();
    EXPECT_EQ(itemsOf(menu)[1], "High performance *");
    machine.sim().powerSchemes().runCommand(u"powercfg -s 381b4222-f694-41f0-9685-ff5bb260df2e");
    menu.pollPowerScheme();
    EXPECT_EQ(itemsOf(menu)[0], "Balanced *");
    EXPECT_EQ(itemsOf(menu)[1], "High performance");
}

// A control whose switch the system refuses.
class RefusingSchemes final : public PowerSchemeControl {
public:
    bool setActiveScheme(const std::u16string&) override { return false; }
    void selectHighPerformance() override {}
    void selectPowerSaver() override {}
    void selectBalanced() override {}
    std::vector<std::u16string> listSchemes() override { return {u"Quiet & Cool", u"Loud"}; }
    std::u16string activeSchemeName() override { return u"Loud"; }
};

TEST_F(PowerSchemeMenuTest, ARefusedSchemeGivesTheWarningAndTheMarksStay) {
    PowerSchemeMenu menu(std::make_unique<RefusingSchemes>(), &window);
    EXPECT_EQ(itemsOf(menu), QStringList({"Quiet && Cool", "Loud *", "-", "Refresh Power Scheme List"}));

    MessageBoxes boxes;
    itemOf(menu, "Quiet && Cool")->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].title, kProgram);
    EXPECT_EQ(boxes.seen[0].text, kSchemeFailed);
    EXPECT_EQ(itemsOf(menu), QStringList({"Quiet && Cool", "Loud *", "-", "Refresh Power Scheme List"}));
}

TEST_F(PowerSchemeMenuTest, WithoutPowerSchemesTheMenuOffersOnlyTheRefresh) {
    PowerSchemeMenu menu(nullptr, &window);
    EXPECT_EQ(itemsOf(menu), QStringList({"-", "Refresh Power Scheme List"}));
    menu.refreshItem()->trigger();
    menu.pollPowerScheme();
    EXPECT_EQ(itemsOf(menu), QStringList({"-", "Refresh Power Scheme List"}));
    EXPECT_TRUE(menu.activeScheme().empty());
    // A menu drops a separator that comes first unless told otherwise; this one stays in sight.
    EXPECT_GT(menu.actionGeometry(menu.actions()[0]).height(), 0);
}

TEST_F(PowerSchemeMenuTest, AnnouncementsPollOnTheMenusThreadUntilTheMenuGoes) {
    DisplayMachine machine("orv-f10-quad");
    test::FakeAnnouncements announcements;
    auto menu = std::make_unique<PowerSchemeMenu>(machine.model().takePowerSchemes(), &window);
    menu->followAnnouncements(announcements);
    ASSERT_EQ(announcements.requests, 1);

    machine.sim().powerSchemes().runCommand(u"powercfg -s a1841308-3541-4fab-bc81-f71556f20b4a");
    announcements.announceFromAnotherThread();
    EXPECT_EQ(itemsOf(*menu)[0], "Balanced *") << "the poll runs on the menu's thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(itemsOf(*menu)[2], "Power saver *");
    EXPECT_EQ(itemsOf(*menu)[0], "Balanced");

    menu.reset();
    EXPECT_FALSE(announcements.callback) << "the menu ends the announcements when it goes";
}

} // namespace
} // namespace kestrune
