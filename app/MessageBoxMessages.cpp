#include "app/MessageBoxMessages.h"

#include "app/AppStrings.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace kestrune {

std::string MessageBoxMessages::translate(const char* text) {
    return QCoreApplication::translate("ProcessorModel", text).toStdString();
}

void MessageBoxMessages::critical(const std::string& text) {
    QMessageBox::critical(nullptr, QCoreApplication::translate(kMainContext, appName), QString::fromStdString(text));
}

} // namespace kestrune
