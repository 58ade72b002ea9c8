#pragma once

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;

namespace kestrune {

// The program's icon in the notification area: a picture, the program's name as
// tooltip, the program's menu on a right click (opened by Qt at the pointer) and
// signals for a click and a double click. It knows nothing of the main window:
// the window listens to its signals and hands it its pictures.
//
// Qt puts the icon back by itself when the notification area's host restarts, and
// removes it when this object is destroyed.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // Notification areas have always shown at most this many characters of a tooltip.
    static constexpr int kMaxToolTipLength = 63;

    // Shows the icon at once (where there is a notification area). `popup` is not owned.
    // `icon`, where given, is the picture at every size the notification area may ask
    // for; without it the area scales `picture`.
    TrayIcon(const QPixmap& picture, const QString& toolTip, QMenu* popup, QObject* parent = nullptr,
             const QIcon& icon = QIcon());
    ~TrayIcon() override;

    // Every change repaints the notification area's host: the caller sets a picture
    // only when it differs from the last one.
    void setPicture(const QPixmap& picture, const QIcon& icon = QIcon());
    const QPixmap& picture() const { return picture_; }
    QIcon icon() const { return icon_.icon(); }
    // As shown: cut to kMaxToolTipLength characters.
    QString toolTip() const { return icon_.toolTip(); }
    QMenu* popup() const { return icon_.contextMenu(); }

public slots:
    void show();
    void hide();

signals:
    // The pointer's position on the screen when the icon was clicked.
    void clicked(const QPoint& position);
    void doubleClicked(const QPoint& position);

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon icon_;
    QPixmap picture_;
};

} // namespace kestrune
