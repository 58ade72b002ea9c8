#include "DisplayTestSupport.h"

#include "cpu/ProcessorModel.h"
#include "ui/MaxCoreWidget.h"
#include "ui/MinCoreWidget.h"

#include <QFile>
#include <QFont>

namespace kestrune {
namespace {

using test::DisplayMachine;
using test::showsPicture;

QColor colorOf(const QWidget* w, QPalette::ColorRole role) {
    return w->palette().color(role);
}

TEST(MaxCoreWidget, FormGeometryColoursAndFonts) {
    DisplayMachine machine(test::kSteadyMachine);
    MaxCoreWidget panel(&machine.context, machine.core(0));
    EXPECT_EQ(panel.objectName(), "UI_CoreMax");
    EXPECT_EQ(panel.minimumSize(), QSize(200, 79));
    EXPECT_EQ(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(panel.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(colorOf(&panel, QPalette::Window), QColor(212, 208, 200));
    EXPECT_EQ(panel.windowTitle(), "Form2");

    const QColor green(0, 255, 0), black(0, 0, 0), pale(198, 241, 230);
    struct Row {
        const char* name;
        QRect geometry;
        QColor text;  // invalid: a picture label
        QColor background;
        int pointSize;  // -1: the form's font
        Qt::Alignment alignment;
    };
    const Row rows[] = {
        {"m_power_meter", {11, 5, 33, 68}, {}, {}, -1, {}},
        {"m_frequency", {120, 19, 60, 14}, green, black, -1, Qt::AlignLeft | Qt::AlignVCenter},
        {"m_utilization", {49, 32, 59, 40}, {}, {}, -1, {}},
        {"m_voltage", {120, 54, 50, 16}, green, black, -1, Qt::AlignLeft | Qt::AlignVCenter},
        {"m_core_label", {50, 6, 26, 10}, pale, black, 7, Qt::AlignLeft | Qt::AlignVCenter},
        {"m_voltage_label", {118, 42, 40, 12}, pale, black, 7, Qt::AlignLeft | Qt::AlignVCenter},
        {"m_frequency_label", {120, 6, 54, 12}, pale, black, 7, Qt::AlignRight | Qt::AlignVCenter},
        {"m_core", {73, 7, 33, 19}, green, {}, -1, Qt::AlignCenter},
    };
    const QFrame* frame = panel.findChild<QFrame*>("frame7");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->minimumSize(), QSize(200, 79));
    for (const Row& row : rows) {
        const QLabel* label = frame->findChild<QLabel*>(row.name);
        ASSERT_TRUE(label) << row.name;
        EXPECT_EQ(label->parentWidget(), frame) << row.name;
        EXPECT_EQ(label->geometry(), row.geometry) << row.name;
        if (row.text.isValid()) {
            EXPECT_EQ(colorOf(label, QPalette::WindowText), row.text) << row.name;
            EXPECT_EQ(label->alignment(), row.alignment) << row.name;
        }
        if (row.background.isValid()) {
            EXPECT_TRUE(label->autoFillBackground()) << row.name;
            EXPECT_EQ(colorOf(label, label->backgroundRole()), row.background) << row.name;
        }
        if (row.pointSize > 0) {
            EXPECT_EQ(label->font().pointSize(), row.pointSize) << row.name;
        }
    }
    // The core number stands on the palette's text colour.
    EXPECT_EQ(panel.m_core->backgroundRole(), QPalette::Text);
    EXPECT_EQ(panel.m_core_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel.m_core_label->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(panel.m_power_meter->toolTip(), "Current Power Savings");
    EXPECT_EQ(panel.m_utilization->toolTip(), "Current Core Utilization");
    EXPECT_FALSE(panel.m_utilization->hasScaledContents());
    EXPECT_EQ(panel.m_frequency_label->text(), "Frequency:");
}

TEST(MaxCoreWidget, StartsWithTheIdleGaugeAndEmptyMeter) {
    DisplayMachine machine(test::kSteadyMachine);
    MaxCoreWidget panel(&machine.context, machine.core(0));
    EXPECT_TRUE(showsPicture(panel.m_utilization, machine.images.utilizationImage(0)));
    EXPECT_TRUE(showsPicture(panel.m_power_meter, machine.images.powerSavingsImage(0)));
}

// Core 0 runs at 2200 MHz, core 1 at 1800 MHz, core 2 at 800 MHz, in a list of 2200, 1800, 800.
TEST(CorePanels, FirstRefreshShowsEveryReadingInBothViews) {
    DisplayMachine machine(test::kSteadyMachine);
    struct Row {
        int core;
        const char* fullFrequency;
        const char* fullVoltage;
        const char* compactFrequency;
        const char* compactVoltage;
        int meter;
        int utilization;
    };
    const Row rows[] = {
        {0, "2200MHz", "1.350V", "2200", "1.350", 0, 50},
        {1, "1800MHz", "1.300V", "1800", "1.300", 1, 51},
        {2, "800MHz", "1.250V", "800", "1.250", 6, 52},
    };
    std::vector<std::unique_ptr<MaxCoreWidget>> full;
    std::vector<std::unique_ptr<MinCoreWidget>> compact;
    for (const Row& row : rows) {
        full.push_back(std::make_unique<MaxCoreWidget>(&machine.context, machine.core(row.core)));
        compact.push_back(std::make_unique<MinCoreWidget>(&machine.context, machine.core(row.core)));
        full.back()->stop();
        compact.back()->stop();
        EXPECT_EQ(full.back()->utilization(), -1);
        EXPECT_EQ(full.back()->frequencyRange(), (FrequencyRange{800, 2200}));
    }
    // Each panel samples its own core; the full ones first, over one second.
    machine.advanceMs(1000);
    for (auto& panel : full) panel->onGetCurrentInfo();
    machine.advanceMs(1000);
    for (auto& panel : compact) panel->onGetCurrentInfo();

    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(full[i]->m_frequency->text(), row.fullFrequency) << row.core;
        EXPECT_EQ(full[i]->m_voltage->text(), row.fullVoltage) << row.core;
        EXPECT_EQ(full[i]->utilization(), row.utilization) << row.core;
        EXPECT_TRUE(showsPicture(full[i]->m_utilization, machine.images.utilizationImage(row.utilization)))
            << row.core;
        EXPECT_TRUE(showsPicture(full[i]->m_power_meter, machine.images.powerSavingsImage(row.meter))) << row.core;
        EXPECT_EQ(compact[i]->m_Frequency->text(), row.compactFrequency) << row.core;
        EXPECT_EQ(compact[i]->m_Voltage->text(), row.compactVoltage) << row.core;
        EXPECT_EQ(compact[i]->utilization(), row.utilization) << row.core;
    }
}

TEST(CorePanels, OnlyChangedReadingsAreSetAgain) {
    DisplayMachine machine(test::kSteadyMachine);
    MaxCoreWidget full(&machine.context, machine.core(0));
    MinCoreWidget compact(&machine.context, machine.core(0));
    full.stop();
    compact.stop();
    full.onGetCurrentInfo();
    compact.onGetCurrentInfo();

    // Marks on every display: a refresh that sets one replaces its mark.
    const QPixmap mark(1, 1);
    auto markAll = [&] {
        for (QLabel* label : {full.m_frequency, full.m_voltage, compact.m_Frequency, compact.m_Voltage})
            label->setText("mark");
        full.m_utilization->setPixmap(mark);
        full.m_power_meter->setPixmap(mark);
    };
    markAll();
    full.onGetCurrentInfo();
    compact.onGetCurrentInfo();
    EXPECT_EQ(full.m_frequency->text(), "mark");
    EXPECT_EQ(full.m_voltage->text(), "mark");
    EXPECT_EQ(full.m_utilization->pixmap().size(), QSize(1, 1));
    EXPECT_EQ(full.m_power_meter->pixmap().size(), QSize(1, 1));
    EXPECT_EQ(compact.m_Frequency->text(), "mark");
    EXPECT_EQ(compact.m_Voltage->text(), "mark");

    // To P2: frequency, voltage and meter change; the load does not.
    machine.requestPstate(0, 2);
    full.onGetCurrentInfo();
    compact.onGetCurrentInfo();
    EXPECT_EQ(full.m_frequency->text(), "800MHz");
    EXPECT_EQ(full.m_voltage->text(), "1.250V");
    EXPECT_TRUE(showsPicture(full.m_power_meter, machine.images.powerSavingsImage(6)));
    EXPECT_EQ(full.m_utilization->pixmap().size(), QSize(1, 1));
    EXPECT_EQ(compact.m_Frequency->text(), "800");
    EXPECT_EQ(compact.m_Voltage->text(), "1.250");
}

TEST(CorePanels, ACoreTheModelDoesNotKnowShowsZerosAndKeepsItsPictures) {
    DisplayMachine machine(test::kSteadyMachine);
    const CoreInfo stranger{31, 99, 0, nullptr};
    MaxCoreWidget full(&machine.context, &stranger);
    MinCoreWidget compact(&machine.context, &stranger);
    full.stop();
    compact.stop();
    const QPixmap mark(2, 2);
    full.m_utilization->setPixmap(mark);
    full.onGetCurrentInfo();
    compact.onGetCurrentInfo();
    EXPECT_EQ(full.m_frequency->text(), "0MHz");
    EXPECT_EQ(full.m_voltage->text(), "0.000V");
    EXPECT_EQ(full.utilization(), -1);
    EXPECT_EQ(full.m_utilization->pixmap().size(), QSize(2, 2)) << "no gauge picture for -1";
    EXPECT_EQ(full.frequencyRange(), (FrequencyRange{0, 0}));
    EXPECT_TRUE(showsPicture(full.m_power_meter, machine.images.powerSavingsImage(0)))
        << "an empty list: 0/0 savings shows pm_0";
    EXPECT_EQ(compact.m_Frequency->text(), "0");
    EXPECT_EQ(compact.m_Voltage->text(), "0.000");
}

TEST(UI_CoreMin, FormLayoutAndColours) {
    DisplayMachine machine(test::kSteadyMachine);
    MinCoreWidget panel(&machine.context, machine.core(0));
    EXPECT_EQ(panel.objectName(), "UI_CoreMin");
    EXPECT_EQ(panel.windowTitle(), "UI_Core");
    EXPECT_EQ(colorOf(&panel, QPalette::Window), QColor(0, 0, 0));
    const QFrame* frame = panel.findChild<QFrame*>("frame7");
    ASSERT_TRUE(frame);
    EXPECT_EQ(colorOf(frame, QPalette::Button), QColor(212, 208, 200));
    EXPECT_EQ(frame->palette().color(QPalette::Inactive, QPalette::Midlight), QColor(243, 239, 230));
    EXPECT_EQ(frame->palette().color(QPalette::Active, QPalette::Midlight), QColor(233, 231, 227));
    EXPECT_EQ(frame->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(128, 128, 128));
    const auto* layout = qobject_cast<QGridLayout*>(frame->layout());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->spacing(), 1);
    EXPECT_EQ(layout->itemAtPosition(0, 0)->widget(), panel.m_Frequency);
    EXPECT_EQ(layout->itemAtPosition(0, 1)->widget(), panel.m_Voltage);
    EXPECT_EQ(panel.m_Frequency->minimumSize(), QSize(52, 16));
    EXPECT_EQ(colorOf(panel.m_Voltage, QPalette::WindowText), QColor(0, 255, 0));
}

} // namespace
} // namespace kestrune
