#include "art/generator/ArtSet.h"

#include "art/generator/BorderFrame.h"
#include "art/generator/Instruments.h"
#include "art/generator/Panels.h"
#include "art/generator/XpmWriter.h"

#include <QDir>

namespace kestrune::art {

std::vector<Picture> artSet() {
    std::vector<Picture> set;
    for (int percent = 0; percent <= 100; ++percent)
        set.push_back({QStringLiteral("u_%1.xpm").arg(percent), utilizationGauge(percent)});
    for (int level = 0; level <= 6; ++level)
        set.push_back({QStringLiteral("pm_%1.xpm").arg(level), powerSavingsMeter(level)});
    for (int decile = 0; decile <= 10; ++decile)
        set.push_back({QStringLiteral("tray_%1.png").arg(decile, 2, 10, QLatin1Char('0')), trayIcon(decile)});
    // The tray picture for notification areas larger than 16 pixels, drawn at each size.
    for (const int size : kIconSizes) {
        if (size == 16) continue;
        for (int decile = 0; decile <= 10; ++decile)
            set.push_back({QStringLiteral("tray_%1_%2.png").arg(decile, 2, 10, QLatin1Char('0')).arg(size),
                           trayIcon(decile, size)});
    }
    set.push_back({QStringLiteral("core_max.xpm"), corePanel()});
    set.push_back({QStringLiteral("node_heading.xpm"), nodeHeading()});
    set.push_back({QStringLiteral("node_bottom.xpm"), nodeBottom()});
    set.push_back({QStringLiteral("nb_max.xpm"), northBridgePanel()});
    set.push_back({QStringLiteral("window_icon.png"), windowIcon()});
    const std::array<QImage, 10> border = borderPieces();
    for (std::size_t i = 0; i < border.size(); ++i)
        set.push_back({QStringLiteral("border_%1.xpm").arg(i + 1), border[i]});
    return set;
}

namespace {

// The gauges and meters the display picks by number while it runs. Reading an XPM
// parses text for every pixel (about ten times the work of a PNG of the same
// picture), so each also goes in as a PNG decoded from the XPM just written: the
// same pixels, whatever the XPM writer did to the colours.
bool pickedWhileRunning(const QString& file) {
    return file.endsWith(QLatin1String(".xpm")) &&
           (file.startsWith(QLatin1String("u_")) || file.startsWith(QLatin1String("pm_")));
}

} // namespace

bool writeArtSet(const std::vector<Picture>& set, const QString& directory, QString* error) {
    if (!QDir().mkpath(directory)) {
        *error = QStringLiteral("cannot make the folder %1").arg(directory);
        return false;
    }
    const QDir dir(directory);
    for (const Picture& picture : set) {
        const QString path = dir.filePath(picture.file);
        if (picture.file.endsWith(QLatin1String(".xpm"))) {
            if (!XpmWriter::write(picture.image, path, error)) return false;
            if (pickedWhileRunning(picture.file)) {
                const QImage decoded(path, "XPM");
                QString copy = path;
                copy.replace(copy.size() - 4, 4, QStringLiteral(".png"));
                if (decoded.isNull() || !decoded.save(copy, "PNG")) {
                    *error = QStringLiteral("cannot write %1").arg(copy);
                    return false;
                }
            }
        } else if (!picture.image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    return true;
}

} // namespace kestrune::art
