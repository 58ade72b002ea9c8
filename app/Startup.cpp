#include "app/Startup.h"

#include "app/AppStrings.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMessageBox>
#include <QString>
#include <QTranslator>

namespace kestrune {

void showUnsupportedProcessorMessage(QWidget* parent) {
    QMessageBox::critical(parent, QCoreApplication::translate(kMainContext, appName),
                          QCoreApplication::translate(kMainContext, kUnsupportedProcessorText));
}

QString translationBaseName() {
    return QStringLiteral("kestrune_") + QLocale::system().name();
}

bool loadTranslation(QTranslator& translator) {
    return translator.load(translationBaseName(), QStringLiteral("."));
}

} // namespace kestrune
