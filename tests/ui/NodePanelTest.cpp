#include "DisplayTestSupport.h"

#include "ui/MaxCoreWidget.h"
#include "ui/MaxNodeWidget.h"
#include "ui/MaxNorthbridgeWidget.h"
#include "ui/MinCoreWidget.h"
#include "ui/MinNodeWidget.h"
#include "ui/MinNorthbridgeWidget.h"
#include "ui/UI_Label.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace kestrune {
namespace {

using test::DisplayMachine;

QWidget* at(QGridLayout* layout, int row, int column) {
    QLayoutItem* item = layout->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

QString captionAt(QGridLayout* layout, int row) {
    auto* label = qobject_cast<UI_Label*>(at(layout, row, 0));
    return label ? label->m_core->text() : QString("(none)");
}

TEST(NodePanels, FamilyZeroFhHasNoNorthbridgeRow) {
    DisplayMachine machine("orv-f0f-dual");
    MaxNodeWidget full(&machine.context, machine.node(0));
    MinNodeWidget compact(&machine.context, machine.node(0));
    EXPECT_EQ(full.northbridgeWidget(), nullptr);
    EXPECT_EQ(compact.northbridgeWidget(), nullptr);
    EXPECT_FALSE(full.findChild<MaxNorthbridgeWidget*>());
    EXPECT_FALSE(compact.findChild<UI_Label*>("labelNorthBridge"));

    ASSERT_EQ(full.coreWidgets().size(), 2);
    for (int i = 0; i < 2; ++i) {
        MaxCoreWidget* core = full.coreWidgets()[i];
        EXPECT_EQ(at(full.frame4Layout, i, 0), core) << "cores from row 0";
        EXPECT_EQ(core->m_core->text(), QString::number(i));
        EXPECT_EQ(core->m_frequency->text(), "");
        EXPECT_EQ(core->m_voltage->text(), "");
        EXPECT_EQ(at(compact.frame4Layout, i, 1), compact.coreWidgets()[i]);
        EXPECT_EQ(compact.coreWidgets()[i]->m_Frequency->text(), "");
        EXPECT_EQ(captionAt(compact.frame4Layout, i), QString("Core %1:").arg(i));
    }
    // Without a north bridge only the cores start and stop.
    full.stopTimers();
    for (MaxCoreWidget* core : full.coreWidgets()) EXPECT_FALSE(core->isStarted());
    full.startTimers();
    for (MaxCoreWidget* core : full.coreWidgets()) EXPECT_TRUE(core->isStarted());
}

TEST(NodePanels, FamilyTenHEvenAndOddNodes) {
    DisplayMachine machine("orv-f10-server");
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        MaxNodeWidget full(&machine.context, machine.node(index));
        MinNodeWidget compact(&machine.context, machine.node(index));
        for (const QLabel* heading : {full.m_cpu_name, compact.m_cpu_name}) {
            EXPECT_EQ(heading->text(), QString("Node %1").arg(index));
            EXPECT_EQ(heading->toolTip(), "ORV Meridian Quad 2384 Server Processor");
        }
        ASSERT_TRUE(full.northbridgeWidget());
        EXPECT_EQ(at(full.frame4Layout, 0, 0), full.northbridgeWidget());
        EXPECT_EQ(at(compact.frame4Layout, 0, 1), compact.northbridgeWidget());
        ASSERT_EQ(full.coreWidgets().size(), 4);
        ASSERT_EQ(compact.coreWidgets().size(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(at(full.frame4Layout, i + 1, 0), full.coreWidgets()[i]);
            EXPECT_EQ(full.coreWidgets()[i]->m_core->text(), QString::number(i));
            EXPECT_EQ(at(compact.frame4Layout, i + 1, 1), compact.coreWidgets()[i]);
        }

        const bool even = index % 2 == 0;
        EXPECT_EQ(compact.m_emtpty->isHidden(), !even);
        if (even) {
            EXPECT_EQ(captionAt(compact.frame4Layout, 0), "NB:");
            EXPECT_EQ(at(compact.frame4Layout, 0, 0)->objectName(), "labelNorthBridge");
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(captionAt(compact.frame4Layout, i + 1), QString("Core %1:").arg(i));
                EXPECT_EQ(at(compact.frame4Layout, i + 1, 0)->objectName(), "labelCore");
            }
        } else {
            EXPECT_TRUE(compact.findChildren<UI_Label*>().isEmpty());
        }

        // The north bridge joins the cores in starting and stopping.
        full.stopTimers();
        EXPECT_FALSE(full.northbridgeWidget()->isStarted());
        full.startTimers();
        EXPECT_TRUE(full.northbridgeWidget()->isStarted());
        for (MaxCoreWidget* core : full.coreWidgets()) EXPECT_TRUE(core->isStarted());
    }
}

// CPUID counts four cores, the operating system shows three: the empty slot gets no panel.
TEST(NodePanels, AHiddenCoreLeavesNoPanel) {
    DisplayMachine machine("orv-f10-hidden");
    ASSERT_EQ(machine.node(0)->cores.size(), 4u);
    MaxNodeWidget full(&machine.context, machine.node(0));
    MinNodeWidget compact(&machine.context, machine.node(0));
    ASSERT_EQ(full.coreWidgets().size(), 3);
    ASSERT_EQ(compact.coreWidgets().size(), 3);
    full.stopTimers();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(full.coreWidgets()[i]->m_core->text(), QString::number(i));
        EXPECT_EQ(captionAt(compact.frame4Layout, i + 1), QString("Core %1:").arg(i));
        full.coreWidgets()[i]->onGetCurrentInfo();
        EXPECT_NE(full.coreWidgets()[i]->m_frequency->text(), "0MHz") << "a real core behind every panel";
    }
    EXPECT_EQ(at(full.frame4Layout, 4, 0), nullptr);
}

TEST(NodePanels, AverageUtilizationInIntegerDivision) {
    DisplayMachine machine(test::kSteadyMachine);
    struct Row {
        int node;
        int average;  // loads 50, 51, 52 and 1, 2
    };
    for (const Row row : {Row{0, 51}, Row{1, 1}}) {
        MaxNodeWidget full(&machine.context, machine.node(row.node));
        MinNodeWidget compact(&machine.context, machine.node(row.node));
        full.stopTimers();
        compact.stopTimers();
        EXPECT_EQ(full.averageUtilization(), -1) << "before the first refresh";
        EXPECT_EQ(compact.averageUtilization(), -1);
        machine.advanceMs(1000);
        for (MaxCoreWidget* core : full.coreWidgets()) core->onGetCurrentInfo();
        machine.advanceMs(1000);
        for (MinCoreWidget* core : compact.coreWidgets()) core->onGetCurrentInfo();
        EXPECT_EQ(full.averageUtilization(), row.average) << row.node;
        EXPECT_EQ(compact.averageUtilization(), row.average) << row.node;
    }
}

// Runs `body` while a timer watches for the modal box it opens, records the
// box's title and text, and closes it.
std::pair<QString, QString> boxDuring(const std::function<void()>& body) {
    std::pair<QString, QString> seen;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = {box->windowTitle(), box->text()};
            box->done(QMessageBox::Ok);
        }
    });
    watcher.start(10);
    body();
    return seen;
}

TEST(NodePanels, ANorthbridgeThatCannotBeMadeIsReportedAndLeftOut) {
    DisplayMachine machine("orv-f10-server");
    std::unique_ptr<MaxNodeWidget> full;
    std::unique_ptr<MinNodeWidget> compact;
    const auto fullBox = boxDuring([&] {
        full = std::make_unique<MaxNodeWidget>(&machine.context, machine.node(0), nullptr,
                                               [](DisplayContext*, QWidget*, int) -> MaxNorthbridgeWidget* {
                                                   throw std::bad_alloc();
                                               });
    });
    const auto compactBox = boxDuring([&] {
        compact = std::make_unique<MinNodeWidget>(&machine.context, machine.node(0), nullptr,
                                                  [](DisplayContext*, QWidget*, int) -> MinNorthbridgeWidget* {
                                                      return nullptr;
                                                  });
    });
    EXPECT_EQ(fullBox, std::make_pair(QString("ORV Kestrune"), QString("Out of memory")));
    EXPECT_EQ(compactBox, std::make_pair(QString("ORV Kestrune"), QString("Out of memory")));

    EXPECT_EQ(full->northbridgeWidget(), nullptr);
    EXPECT_EQ(at(full->frame4Layout, 0, 0), nullptr);
    EXPECT_EQ(at(full->frame4Layout, 1, 0), full->coreWidgets().value(0)) << "the cores still start at row 1";
    EXPECT_EQ(compact->northbridgeWidget(), nullptr);
    EXPECT_EQ(at(compact->frame4Layout, 1, 1), compact->coreWidgets().value(0));
    EXPECT_EQ(captionAt(compact->frame4Layout, 0), "NB:");
    // Starting and stopping go on without it.
    full->startTimers();
    compact->stopTimers();
}

TEST(NodePanels, FormsAsDesigned) {
    DisplayMachine machine("orv-f10-server");
    MaxNodeWidget full(&machine.context, machine.node(0));
    MinNodeWidget compact(&machine.context, machine.node(0));
    EXPECT_EQ(full.objectName(), "UI_NodeMax");
    EXPECT_EQ(full.windowTitle(), "Form1");
    EXPECT_EQ(full.frame3->minimumWidth(), 200);
    EXPECT_EQ(full.frame3->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(full.frame3->palette().color(QPalette::Window), QColor(133, 133, 133));
    EXPECT_EQ(full.frame5->minimumSize(), QSize(200, 40));
    EXPECT_EQ(full.UI_NodeMaxLayout->spacing(), 6);
    EXPECT_EQ(full.frame5Layout->contentsMargins(), QMargins(11, 11, 11, 11));
    EXPECT_EQ(at(full.frame3Layout, 2, 0), full.pixmapLabel3);
    EXPECT_EQ(full.m_cpu_name->palette().color(QPalette::WindowText), QColor(0, 255, 0));

    EXPECT_EQ(compact.objectName(), "UI_NodeMin");
    EXPECT_EQ(compact.windowTitle(), "UI_Node");
    EXPECT_EQ(compact.UI_NodeMinLayout->contentsMargins(), QMargins(1, 1, 1, 1));
    EXPECT_EQ(compact._m_FrequencyLabel->text(), "Freq: MHz");
    EXPECT_EQ(compact._m_FrequencyLabel->minimumWidth(), 53);
    EXPECT_EQ(compact.m_VoltageLabel->text(), "VDD: V ");
    EXPECT_EQ(compact.m_emtpty->text(), "Core:10");
    EXPECT_EQ(compact.m_emtpty->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_EQ(compact.m_emtpty->font().family(), "Arial");
    EXPECT_EQ(compact.frame4Layout->columnStretch(1), 10);
    EXPECT_EQ(compact.frame5Layout->columnStretch(1), 10);
    EXPECT_EQ(compact.frame4Layout->sizeConstraint(), QLayout::SetMinimumSize);
    EXPECT_EQ(compact.frame4->palette().color(QPalette::Window), QColor(198, 241, 230));
    const auto* caption = compact.findChild<UI_Label*>("labelCore");
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->m_core->palette().color(QPalette::WindowText), QColor(198, 241, 230));
    EXPECT_EQ(caption->m_core->font().pointSize(), 7);
}

} // namespace
} // namespace kestrune
