#include "app/AboutBox.h"

#include "app/AppStrings.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPushButton>
#include <QEvent>

namespace kestrune {

namespace {

// The window's commands translate in the main window's context; the program's
// name in the general one, like everywhere else it stands alone.
constexpr const char* kContext = "AppEngine";

QString translatedName() {
    return QCoreApplication::translate("QObject", appName);
}

} // namespace

AboutBox::AboutBox(QWidget* parent) : QMessageBox(parent) {
    const QString nameAndVersion = translatedName() + u' ' + QString::fromLatin1(appVersion);
    setWindowTitle(QCoreApplication::translate(kContext, "About ") + nameAndVersion);
    setTextFormat(Qt::RichText);
    setText(QStringLiteral("<p align=\"center\">") + nameAndVersion + QStringLiteral("<br>") +
            QCoreApplication::translate(kContext, "© ORV. All rights reserved.") + QStringLiteral("<br>") +
            QCoreApplication::translate(kContext, "Made by ORV") + QStringLiteral("</p>"));
    setIcon(QMessageBox::NoIcon);
    QPushButton* ok = addButton(QMessageBox::Ok);
    setDefaultButton(ok);
    setEscapeButton(ok);
    setModal(true);
    resize(kWidth, kHeight);
}

bool AboutBox::event(QEvent* event) {
    const bool handled = QMessageBox::event(event);
    // The message box fits itself to its text whenever it is shown or its layout
    // changes; the About box keeps its own size instead, unless the text needs
    // more room than that (a large font).
    if (isVisible() && (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)) keepOwnSize();
    return handled;
}

void AboutBox::keepOwnSize() {
    const QSize needed = layout() ? layout()->minimumSize() : QSize();
    setFixedSize(QSize(kWidth, kHeight).expandedTo(needed));
}

void showAboutBox(QWidget* parent) {
    AboutBox box(parent);
    box.exec();
}

} // namespace kestrune
