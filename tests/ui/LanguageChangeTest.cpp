#include "DisplayTestSupport.h"

#include "ui/MaxCoreWidget.h"
#include "ui/MaxNodeWidget.h"
#include "ui/MaxNorthbridgeWidget.h"
#include "ui/MinCoreWidget.h"
#include "ui/MinNodeWidget.h"
#include "ui/UI_Label.h"

#include <QCoreApplication>
#include <QHash>
#include <QTranslator>

namespace kestrune {
namespace {

// A translation held in memory: context and source text to translation.
class MemoryTranslator final : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        static const QHash<QString, QString> texts = {
            {"MaxCoreWidget|MHz", "MHz*"},    {"MaxNorthbridgeWidget|MHz", "MHz*"}, {"UI_CoreMax|Core:", "Kern:"},
            {"MaxNodeWidget|Node ", "Knoten "}, {"MinNodeWidget|Node ", "Knoten "},   {"MinNodeWidget|Core", "Kern"},
        };
        return texts.value(QString::fromLatin1(context) + '|' + QString::fromLatin1(source));
    }
};

// A language change while the panels run translates their own texts and keeps
// what they show: no design-time sample comes back.
TEST(Panels, LanguageChangeKeepsTheReadings) {
    test::DisplayMachine machine(test::kSteadyMachine);
    MaxNodeWidget full(&machine.context, machine.node(0));
    MinNodeWidget compact(&machine.context, machine.node(0));
    full.stopTimers();
    compact.stopTimers();
    full.coreWidgets()[0]->onGetCurrentInfo();
    full.northbridgeWidget()->onGetCurrentInfo();
    compact.coreWidgets()[0]->onGetCurrentInfo();

    MemoryTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QCoreApplication::processEvents();
    const MaxCoreWidget& refreshed = *full.coreWidgets()[0];
    const MaxCoreWidget& waiting = *full.coreWidgets()[1];
    const QString fullHeading = full.m_cpu_name->text();
    const QString compactHeading = compact.m_cpu_name->text();
    const QString frequency = refreshed.m_frequency->text();
    const QString caption = refreshed.m_core_label->text();
    const QString northbridge = full.northbridgeWidget()->m_Frequency->text();
    const QString rowCaption = compact.findChildren<UI_Label*>("labelCore").value(1)->m_core->text();
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::processEvents();

    EXPECT_EQ(fullHeading, "Knoten 0");
    EXPECT_EQ(compactHeading, "Knoten 0");
    EXPECT_EQ(frequency, "2200MHz*");
    EXPECT_EQ(caption, "Kern:");
    EXPECT_EQ(northbridge, "2000 MHz*");
    EXPECT_EQ(rowCaption, "Kern 1:");
    EXPECT_EQ(refreshed.m_core->text(), "0");
    EXPECT_EQ(waiting.m_core->text(), "1");
    EXPECT_EQ(waiting.m_frequency->text(), "") << "not refreshed yet: still empty";
    EXPECT_EQ(compact.coreWidgets()[0]->m_Frequency->text(), "2200");
    // And back.
    EXPECT_EQ(full.m_cpu_name->text(), "Node 0");
    EXPECT_EQ(refreshed.m_frequency->text(), "2200MHz");
}

} // namespace
} // namespace kestrune
