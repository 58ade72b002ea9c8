#include "ui/Images.h"

#include "art/ArtResources.h"
#include "ui/LazyIconEngine.h"

#include <QString>
#include <QtGlobal>

#include <vector>

namespace kestrune {

namespace {

constexpr std::size_t kFirstMeter = Images::kMaxPercent + 1;
constexpr std::size_t kFirstTray = kFirstMeter + Images::kMaxSavingsLevel + 1;
// Well under a millisecond of decoding: unnoticed in a tick.
constexpr int kAheadPerCall = 10;

QString nameOf(std::size_t index) {
    // The PNG copies of the XPM pictures: the same pixels, decoded in a tenth of the time.
    if (index < kFirstMeter) return QStringLiteral("u_%1.png").arg(index);
    if (index < kFirstTray) return QStringLiteral("pm_%1.png").arg(index - kFirstMeter);
    return QStringLiteral("tray_%1.png").arg(index - kFirstTray, 2, 10, QLatin1Char('0'));
}

} // namespace

Images::Images() {
    initArtResources();
}

QPixmap Images::picture(std::size_t index) const {
    if (!looked_[index]) {
        looked_[index] = true;
        const QString name = nameOf(index);
        pictures_[index] = QPixmap(QStringLiteral(":/art/") + name);
        // Only a broken build lacks a picture; the program still monitors without it.
        if (pictures_[index].isNull()) qWarning("Images: picture %s is missing from the resources", qPrintable(name));
    }
    return pictures_[index];
}

bool Images::decodeAhead() {
    if (looked_.all()) return false;
    int decoded = 0;
    for (std::size_t index = 0; index < kCount && decoded < kAheadPerCall; ++index) {
        if (looked_[index]) continue;
        picture(index);
        ++decoded;
    }
    return !looked_.all();
}

QPixmap Images::utilizationImage(int percent) const {
    if (percent < 0 || percent > kMaxPercent) return {};
    return picture(static_cast<std::size_t>(percent));
}

QPixmap Images::powerSavingsImage(int level) const {
    if (level < 0 || level > kMaxSavingsLevel) return {};
    return picture(kFirstMeter + static_cast<std::size_t>(level));
}

QPixmap Images::trayImage(int decile) const {
    if (decile < 0 || decile > kMaxTrayDecile) return {};
    return picture(kFirstTray + static_cast<std::size_t>(decile));
}

QIcon Images::trayIcon(int decile) const {
    if (decile < 0 || decile > kMaxTrayDecile) return {};
    QIcon& icon = trayIcons_[static_cast<std::size_t>(decile)];
    if (icon.isNull()) {
        const QString number = QStringLiteral("%1").arg(decile, 2, 10, QLatin1Char('0'));
        std::vector<LazyIconEngine::Source> sources{{16, QStringLiteral(":/art/tray_%1.png").arg(number)}};
        for (const int size : {22, 24, 32, 48, 64, 128, 256}) {
            sources.push_back({size, QStringLiteral(":/art/tray_%1_%2.png").arg(number).arg(size)});
        }
        icon = QIcon(new LazyIconEngine(std::move(sources)));
    }
    return icon;
}

} // namespace kestrune
