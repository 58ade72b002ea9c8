#include "app/Startup.h"

#include "app/AppStrings.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace kestrune {

void showUnsupportedProcessorMessage(QWidget* parent) {
    QMessageBox::critical(parent, QCoreApplication::translate(kMainContext, appName),
                          QCoreApplication::translate(kMainContext, kUnsupportedProcessorText));
}

} // namespace kestrune
