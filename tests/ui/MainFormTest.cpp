#include "DisplayTestSupport.h"

#include "ui/MaxNodeWidget.h"
#include "ui/MinNodeWidget.h"
#include "ui/PanelValues.h"
#include "ui/UI_Main.h"

#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>

namespace kestrune {
namespace {

std::vector<std::string> gWarnings;
void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) gWarnings.push_back(message.toStdString());
}

// Records what the view actions ask for instead of warning.
class RecordingMain final : public UI_Main {
public:
    void changeView(QAction* action) override { views.push_back(action); }
    void aboutToShow() override {}
    std::vector<QAction*> views;
};

QStringList textsOf(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* a : actions) texts << a->text();
    return texts;
}

TEST(UI_Main, WindowPagesMenusAndActions) {
    UI_Main window;
    EXPECT_EQ(window.objectName(), "UI_Main");
    EXPECT_EQ(window.windowTitle(), "ORV Kestrune");
    EXPECT_EQ(window.minimumSize(), QSize(73, 209));
    EXPECT_EQ(window.size(), QSize(450, 332).expandedTo(window.minimumSizeHint()));
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(217, 217, 217));
    EXPECT_EQ(window.centralWidget()->objectName(), "qt_central_widget");
    EXPECT_TRUE(window.statusBar());
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());

    auto* stack = window.findChild<QStackedWidget*>("viewWidgetStack");
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->widget(0)->objectName(), "minStackPage");
    EXPECT_EQ(stack->widget(1)->objectName(), "maxStackPage");
    EXPECT_EQ(stack->palette().color(QPalette::Window), QColor(198, 241, 230));
    EXPECT_EQ(window.m_frame->parentWidget(), window.maxframe);
    EXPECT_EQ(window.maxframeLayout->itemAtPosition(1, 1)->widget(), window.m_frame);

    // Menus in order with their items.
    const QList<QAction*> menus = window.MenuBar->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(textsOf(menus), QStringList({"&File", "View", "&Help"}));
    EXPECT_EQ(menus[0]->menu()->actions(), QList<QAction*>({window.File_Hide, window.File_Quit}));
    EXPECT_EQ(menus[1]->menu()->actions(), QList<QAction*>({window.View_Max, window.View_Min}));
    EXPECT_EQ(menus[2]->menu()->actions(), QList<QAction*>({window.Help_Contents, window.Help_About}));

    struct Row {
        QAction* action;
        const char* text;
        const char* toolTip;
        QKeySequence shortcut;
        bool checkable;
    };
    const Row rows[] = {
        {window.File_Quit, "&Quit", "Quit ORV Kestrune", {}, false},
        {window.Help_About, "&About", "About ORV Kestrune", {}, false},
        {window.Help_Contents, "&Help Contents", "View Help Contents", {}, false},
        {window.File_Hide, "&Hide", "Hide ORV Kestrune", {}, false},
        {window.View_Max, "&Full  Mode", "Full Mode", QKeySequence("Ctrl+1"), true},
        {window.View_Min, "&Compact Mode", "Compact Mode", QKeySequence("Ctrl+2"), true},
    };
    for (const Row& row : rows) {
        const std::string name = row.action->objectName().toStdString();
        EXPECT_EQ(row.action->text(), row.text) << name;
        EXPECT_EQ(row.action->toolTip(), row.toolTip) << name;
        EXPECT_EQ(row.action->shortcut(), row.shortcut) << name;
        EXPECT_EQ(row.action->isCheckable(), row.checkable) << name;
    }
    EXPECT_EQ(window.viewActionGroup->actions(), QList<QAction*>({window.View_Max, window.View_Min}));
    EXPECT_EQ(window.viewActionGroup->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
    EXPECT_EQ(window.Action->text(), "Unnamed");
    EXPECT_TRUE(window.Action->isCheckable());
    EXPECT_TRUE(window.Action->associatedObjects().isEmpty()) << "in no menu";
}

TEST(UI_Main, DefaultSlotsWarn) {
    UI_Main window;
    gWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordWarnings);
    window.File_Quit->trigger();
    window.File_Hide->trigger();
    window.Help_Contents->trigger();
    window.Help_About->trigger();
    window.viewWidgetStack->setCurrentIndex(1);
    window.View_Min->trigger();
    window.mainframe_destroyed(nullptr);
    window.View_Max_toggled(true);
    qInstallMessageHandler(previous);
    EXPECT_EQ(gWarnings, (std::vector<std::string>{
                             "UI_Main::onQuit(): Not implemented yet",
                             "UI_Main::onHide(): Not implemented yet",
                             "UI_Main::onHelp(): Not implemented yet",
                             "UI_Main::onAbout(): Not implemented yet",
                             "UI_Main::aboutToShow(): Not implemented yet",
                             "UI_Main::changeView(QAction*): Not implemented yet",
                             "UI_Main::mainframe_destroyed(QObject*): Not implemented yet",
                             "UI_Main::View_Max_toggled(bool): Not implemented yet",
                         }));
}

TEST(UI_Main, ShortcutsSelectOneViewAtATimeWithOrWithoutTheMenuBar) {
    // The compact view hides the menu bar; the view keys belong to the window all the same.
    for (const bool menuBarShown : {true, false}) {
        SCOPED_TRACE(menuBarShown ? "menu bar shown" : "menu bar hidden");
        RecordingMain window;
        window.menuBar()->setVisible(menuBarShown);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);
        EXPECT_TRUE(window.View_Min->isChecked());
        EXPECT_FALSE(window.View_Max->isChecked());
        QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
        EXPECT_TRUE(window.View_Max->isChecked());
        EXPECT_FALSE(window.View_Min->isChecked()) << "the group is exclusive";
        EXPECT_EQ(window.views, (std::vector<QAction*>{window.View_Min, window.View_Max}));
    }
}

TEST(UI_Main, FullPageBorderWithoutNodes) {
    UI_Main window;
    window.viewWidgetStack->setCurrentWidget(window.maxStackPage);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_GE(window.frame4->height(), 25) << "top bar";
    EXPECT_GE(window.frame5->height(), 25) << "bottom bar";
    EXPECT_GE(window.frame6->width(), 25) << "left strip";
    EXPECT_GE(window.frame7->width(), 25) << "right strip";
    EXPECT_EQ(window.frame4->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(window.frame6->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(window.frame4->palette().color(QPalette::Window).isValid(), true);
    // Ends and corners at their picture sizes.
    const std::pair<QLabel*, QSize> pieces[] = {
        {window.pixmapLabel2, {31, 25}}, {window.pixmapLabel3, {31, 25}}, {window.pixmapLabel4, {25, 10}},
        {window.pixmapLabel5, {25, 10}}, {window.pixmapLabel6, {17, 25}}, {window.pixmapLabel7, {17, 25}},
    };
    for (const auto& [label, size] : pieces) {
        EXPECT_EQ(label->pixmap().size(), size) << label->objectName().toStdString();
        EXPECT_EQ(label->size(), size) << label->objectName().toStdString();
    }
    EXPECT_EQ(window.frame4->height(), 25);
    EXPECT_EQ(window.windowIcon().availableSizes().value(0), QSize(16, 16));
}

TEST(UI_Main, FiveNodesFourToARowInBothPages) {
    // Five nodes of one core each.
    std::string json = R"({"cpu": {"family": "0x10"}, "nodes": [)";
    for (int n = 0; n < 5; ++n) json += std::string(n ? "," : "") + R"({"cores": 1})";
    json += R"(], "processors": [)";
    for (int n = 0; n < 5; ++n) {
        json += std::string(n ? "," : "") + R"({"os": )" + std::to_string(n) + R"(, "apic": )" + std::to_string(n) +
                R"(, "node": )" + std::to_string(n) + "}";
    }
    test::DisplayMachine machine(json + "]}");
    RecordingMain window;
    std::vector<QWidget*> compact, full;
    for (int n = 0; n < 5; ++n) {
        const GridCell cell = nodeCell(n);
        compact.push_back(new MinNodeWidget(&machine.context, machine.node(n), window.minStackPage));
        window.minStackPageLayout->addWidget(compact.back(), cell.row, cell.column);
        full.push_back(new MaxNodeWidget(&machine.context, machine.node(n), window.m_frame));
        window.m_frameLayout->addWidget(full.back(), cell.row, cell.column);
    }
    for (auto* page : {window.minStackPage, window.maxStackPage}) {
        window.viewWidgetStack->setCurrentWidget(page);
        window.show();
        window.adjustSize();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const std::vector<QWidget*>& nodes = page == window.minStackPage ? compact : full;
        for (int n = 1; n < 4; ++n) {
            EXPECT_EQ(nodes[n]->y(), nodes[0]->y()) << n;
            EXPECT_GT(nodes[n]->x(), nodes[n - 1]->x()) << n;
        }
        EXPECT_EQ(nodes[4]->x(), nodes[0]->x());
        EXPECT_GE(nodes[4]->y(), nodes[0]->y() + nodes[0]->height());
    }
}

} // namespace
} // namespace kestrune
