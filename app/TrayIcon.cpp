#include "app/TrayIcon.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>

namespace kestrune {

TrayIcon::TrayIcon(const QPixmap& picture, const QString& toolTip, QMenu* popup, QObject* parent, const QIcon& icon)
    : QObject(parent), picture_(picture) {
    icon_.setIcon(icon.isNull() ? QIcon(picture_) : icon);
    icon_.setToolTip(toolTip.left(kMaxToolTipLength));
    // Qt opens the menu itself on a right click, at the pointer.
    icon_.setContextMenu(popup);
    connect(&icon_, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    icon_.show();
}

TrayIcon::~TrayIcon() {
    icon_.hide();
}

void TrayIcon::setPicture(const QPixmap& picture, const QIcon& icon) {
    picture_ = picture;
    icon_.setIcon(icon.isNull() ? QIcon(picture_) : icon);
}

void TrayIcon::show() {
    icon_.show();
}

void TrayIcon::hide() {
    icon_.hide();
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // Qt reports a single click with the left button as Trigger and a double
    // click of it as DoubleClick; the right button's menu is Qt's own affair.
    if (reason == QSystemTrayIcon::Trigger) emit clicked(QCursor::pos());
    if (reason == QSystemTrayIcon::DoubleClick) emit doubleClicked(QCursor::pos());
}

} // namespace kestrune
