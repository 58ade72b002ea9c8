#include "DisplayTestSupport.h"

#include "ui/MaxNorthbridgeWidget.h"
#include "ui/MinNorthbridgeWidget.h"


namespace kestrune {
namespace {

using test::DisplayMachine;

bool collapsed(const QWidget* w) {
    return w->maximumSize() == QSize(0, 0) && w->size().isEmpty();
}

struct Panels {
    explicit Panels(DisplayMachine& machine, int node = 0)
        : full(&machine.context, nullptr, node), compact(&machine.context, nullptr, node) {
        full.stop();
        compact.stop();
    }
    void refresh() {
        full.onGetCurrentInfo();
        compact.onGetCurrentInfo();
    }
    MaxNorthbridgeWidget full;
    MinNorthbridgeWidget compact;
};

TEST(NorthbridgePanels, ReadingsByFamily) {
    struct Row {
        const char* machine;
        const char* fullFrequency;
        const char* fullVoltage;
        const char* compactFrequency;
        const char* compactVoltage;
    };
    // Family 10h: from the first core's P-state (P0: NB FID 6, NB VID 20h); family
    // 11h: the memory clock and the north bridge's own VID register.
    const Row rows[] = {
        {"orv-f10-quad", "2000 MHz", "1.150 V", "2000", "1.150"},
        {"orv-f11-dual", "333 MHz", "1.000 V", "333", "1.000"},
    };
    for (const Row& row : rows) {
        DisplayMachine machine(row.machine);
        Panels panels(machine);
        EXPECT_FALSE(panels.full.frequencyOnly()) << row.machine;
        panels.refresh();
        EXPECT_EQ(panels.full.m_Frequency->text(), row.fullFrequency) << row.machine;
        EXPECT_EQ(panels.full.m_Voltage->text(), row.fullVoltage) << row.machine;
        EXPECT_EQ(panels.compact.m_Frequency->text(), row.compactFrequency) << row.machine;
        EXPECT_EQ(panels.compact.m_Voltage->text(), row.compactVoltage) << row.machine;
        // Voltage at the left, frequency at the right; the centred pair is collapsed.
        EXPECT_TRUE(collapsed(panels.full.m_FrequencyCentered)) << row.machine;
        EXPECT_TRUE(collapsed(panels.full.m_FrequencyLabelCentered)) << row.machine;
        EXPECT_FALSE(collapsed(panels.full.m_Frequency)) << row.machine;
        EXPECT_FALSE(collapsed(panels.full.m_VoltageLabel)) << row.machine;
        EXPECT_EQ(panels.full.m_FrequencyLabel->text(), "Frequency:") << row.machine;
    }
}

TEST(NorthbridgePanels, NoVoltageOfItsOwnShowsTheFrequencyAlone) {
    DisplayMachine machine("orv-f10-a0bit8");
    Panels panels(machine);
    EXPECT_TRUE(panels.full.frequencyOnly());
    EXPECT_EQ(panels.compact.m_Voltage->text(), "N/A");
    for (QWidget* w : {panels.full.m_Frequency, panels.full.m_FrequencyLabel, panels.full.m_Voltage,
                       panels.full.m_VoltageLabel}) {
        EXPECT_TRUE(collapsed(w)) << w->objectName().toStdString();
        EXPECT_EQ(w->parentWidget(), panels.full.frame7) << "collapsed, not removed";
    }
    EXPECT_FALSE(collapsed(panels.full.m_FrequencyCentered));
    EXPECT_EQ(panels.full.m_FrequencyLabelCentered->text(), "Frequency");

    const QString sampleVoltage = panels.full.m_Voltage->text();
    panels.refresh();
    EXPECT_EQ(panels.full.m_FrequencyCentered->text(), "2000 MHz");
    EXPECT_EQ(panels.full.m_Voltage->text(), sampleVoltage) << "the voltage is never touched";
    EXPECT_EQ(panels.compact.m_Frequency->text(), "2000");
    EXPECT_EQ(panels.compact.m_Voltage->text(), "N/A");
}

TEST(NorthbridgePanels, AFamilyWithoutSourcesShowsNoFrequencyAndZeroVolts) {
    // The panels read nothing for a family other than 10h and 11h, whatever the machine.
    DisplayMachine machine("orv-f10-quad");
    machine.context.processorFamily = 0x12;
    Panels panels(machine);
    EXPECT_FALSE(panels.full.frequencyOnly());
    panels.refresh();
    EXPECT_EQ(panels.full.m_Frequency->text(), "");
    EXPECT_EQ(panels.full.m_Voltage->text(), "0.000 V");
    EXPECT_EQ(panels.compact.m_Frequency->text(), "");
    EXPECT_EQ(panels.compact.m_Voltage->text(), "0.000");
}

TEST(NorthbridgePanels, SteadyReadingsAreSetOnce) {
    DisplayMachine machine("orv-f10-quad");
    Panels panels(machine);
    panels.refresh();
    for (QLabel* label : {panels.full.m_Frequency, panels.full.m_Voltage, panels.compact.m_Frequency,
                          panels.compact.m_Voltage})
        label->setText("mark");
    panels.refresh();
    EXPECT_EQ(panels.full.m_Frequency->text(), "mark");
    EXPECT_EQ(panels.full.m_Voltage->text(), "mark");
    EXPECT_EQ(panels.compact.m_Frequency->text(), "mark");
    EXPECT_EQ(panels.compact.m_Voltage->text(), "mark");

    // P3 of the demo machine runs the north bridge at half speed. Its status
    // shows a change from the second reading on, so one refresh of each panel may miss it.
    machine.requestPstate(0, 3);
    panels.refresh();
    panels.refresh();
    EXPECT_EQ(panels.full.m_Frequency->text(), "1000 MHz");
    EXPECT_EQ(panels.compact.m_Frequency->text(), "1000");
}

TEST(NorthbridgePanels, FormsAsDesigned) {
    DisplayMachine machine("orv-f10-quad");
    Panels panels(machine);
    const MaxNorthbridgeWidget& full = panels.full;
    EXPECT_EQ(full.objectName(), "UI_NorthbridgeMax");
    EXPECT_EQ(full.minimumSize(), QSize(200, 52));
    EXPECT_EQ(full.frame7->minimumSize(), QSize(200, 52));
    struct Row {
        const QLabel* label;
        QRect geometry;
        QColor background;
        bool arial7;
    };
    const Row rows[] = {
        {full.nbLabel, {25, 15, 16, 20}, QColor(0, 0, 0), true},
        {full.m_VoltageLabel, {57, 7, 51, 16}, QColor(6, 6, 5), true},
        {full.m_Frequency, {120, 22, 49, 20}, QColor(9, 9, 8), false},
        {full.m_Voltage, {57, 22, 40, 20}, QColor(7, 7, 6), false},
        {full.m_FrequencyLabel, {120, 7, 50, 16}, QColor(0, 0, 0), true},
    };
    for (const Row& row : rows) {
        const std::string name = row.label->objectName().toStdString();
        EXPECT_EQ(row.label->geometry(), row.geometry) << name;
        EXPECT_EQ(row.label->palette().color(QPalette::Window), row.background) << name;
        if (row.arial7) {
            EXPECT_EQ(row.label->font().family(), "Arial") << name;
            EXPECT_EQ(row.label->font().pointSize(), 7) << name;
        }
    }
    EXPECT_EQ(full.m_Frequency->alignment(), Qt::AlignCenter);

    const MinNorthbridgeWidget& compact = panels.compact;
    EXPECT_EQ(compact.objectName(), "UI_NorthbridgeMin");
    EXPECT_EQ(compact.windowTitle(), "UI_Northbridge");
    EXPECT_EQ(compact.frame7->palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 255, 0));
    EXPECT_EQ(compact.frame7->palette().color(QPalette::Inactive, QPalette::Link), QColor(0, 0, 255));
    EXPECT_EQ(compact.frame7->palette().color(QPalette::Disabled, QPalette::Text), QColor(128, 128, 128));
    EXPECT_EQ(compact.m_Frequency->minimumSize(), QSize(52, 16));
}

} // namespace
} // namespace kestrune
