#include "ui/Images.h"

#include "art/ArtResources.h"

#include <QString>
#include <QtGlobal>

namespace kestrune {

namespace {

QPixmap load(const QString& name) {
    QPixmap picture(QStringLiteral(":/art/") + name);
    // Only a broken build lacks a picture; the program still monitors without it.
    if (picture.isNull()) qWarning("Images: picture %s is missing from the resources", qPrintable(name));
    return picture;
}

} // namespace

Images::Images() {
    initArtResources();
    for (int i = 0; i <= kMaxPercent; ++i) utilization_[i] = load(QStringLiteral("u_%1.xpm").arg(i));
    for (int i = 0; i <= kMaxSavingsLevel; ++i) powerSavings_[i] = load(QStringLiteral("pm_%1.xpm").arg(i));
    for (int i = 0; i <= kMaxTrayDecile; ++i) {
        tray_[i] = load(QStringLiteral("tray_%1.png").arg(i, 2, 10, QLatin1Char('0')));
        trayIcons_[i].addPixmap(tray_[i]);
        for (const int size : {22, 24, 32, 48, 64, 128, 256})
            trayIcons_[i].addPixmap(load(QStringLiteral("tray_%1_%2.png").arg(i, 2, 10, QLatin1Char('0')).arg(size)));
    }
}

QPixmap Images::utilizationImage(int percent) const {
    if (percent < 0 || percent > kMaxPercent) return {};
    return utilization_[static_cast<std::size_t>(percent)];
}

QPixmap Images::powerSavingsImage(int level) const {
    if (level < 0 || level > kMaxSavingsLevel) return {};
    return powerSavings_[static_cast<std::size_t>(level)];
}

QPixmap Images::trayImage(int decile) const {
    if (decile < 0 || decile > kMaxTrayDecile) return {};
    return tray_[static_cast<std::size_t>(decile)];
}

QIcon Images::trayIcon(int decile) const {
    if (decile < 0 || decile > kMaxTrayDecile) return {};
    return trayIcons_[static_cast<std::size_t>(decile)];
}

} // namespace kestrune
