#include "art/generator/Instruments.h"

#include "art/generator/PixelFont.h"
#include "art/generator/Style.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrune::art {

namespace {

// Load colour along the scale: green while there is room, amber past 60 %, red at the top.
QColor loadColour(double p) {
    struct Stop {
        double at;
        QColor colour;
    };
    static const Stop kStops[] = {{0.0, QColor(0, 214, 72)},
                                  {0.45, QColor(96, 232, 40)},
                                  {0.62, QColor(236, 214, 0)},
                                  {0.80, QColor(255, 142, 0)},
                                  {1.0, QColor(255, 44, 32)}};
    p = std::clamp(p, 0.0, 1.0);
    for (std::size_t i = 1; i < std::size(kStops); ++i)
        if (p <= kStops[i].at)
            return mix(kStops[i - 1].colour, kStops[i].colour,
                       (p - kStops[i - 1].at) / (kStops[i].at - kStops[i - 1].at));
    return kStops[std::size(kStops) - 1].colour;
}

constexpr double kPi = 3.14159265358979323846;

// Gauge geometry: the scale's centre and the band's radii, in pixel coordinates.
constexpr double kCx = 29.5;
constexpr double kCy = 34.0;
constexpr double kOuter = 27.0;
constexpr double kInner = 19.0;

QPointF onCircle(double radius, double degrees) {
    const double a = degrees * kPi / 180.0;
    return {kCx + radius * std::cos(a), kCy - radius * std::sin(a)};
}

// The band from the left end (180 degrees) to the given fraction of the scale.
QPainterPath band(double from, double to) {
    const QRectF outer(kCx - kOuter, kCy - kOuter, 2 * kOuter, 2 * kOuter);
    const QRectF inner(kCx - kInner, kCy - kInner, 2 * kInner, 2 * kInner);
    const double start = 180.0 - 180.0 * from;
    const double sweep = -180.0 * (to - from);
    QPainterPath path;
    path.arcMoveTo(outer, start);
    path.arcTo(outer, start, sweep);
    path.arcTo(inner, start + sweep, -sweep);
    path.closeSubpath();
    return path;
}

} // namespace

QImage utilizationGauge(int percent) {
    QImage image(59, 40, QImage::Format_RGB32);
    image.fill(colour::kWindow);
    const double p = std::clamp(percent, 0, 100) / 100.0;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);

        // The unlit scale, ten segments, so the eye can count tenths.
        for (int s = 0; s < 10; ++s) {
            painter.setBrush(s % 2 ? QColor(22, 36, 27) : QColor(26, 41, 31));
            painter.drawPath(band(s / 10.0, (s + 1) / 10.0));
        }
        // The lit part, each point in the colour of its place on the scale. A conical
        // gradient runs counter-clockwise from three o'clock, so the left end (0 %) sits at
        // 0.5 and the right end (100 %) at 0.
        if (p > 0) {
            QConicalGradient along(kCx, kCy, 0);
            for (int i = 0; i <= 20; ++i) along.setColorAt(0.5 - i / 40.0, loadColour(i / 20.0));
            along.setColorAt(1.0, loadColour(0));
            painter.setBrush(along);
            painter.drawPath(band(0, p));
        }
        // Segment joints cut through lit and unlit alike.
        painter.setPen(QPen(QColor(0, 0, 0), 1.1));
        for (int s = 1; s < 10; ++s)
            painter.drawLine(onCircle(kInner - 0.5, 180 - 18.0 * s), onCircle(kOuter + 0.5, 180 - 18.0 * s));
        // Scale marks outside the band: long at the ends and the middle.
        for (int s = 0; s <= 10; ++s) {
            const bool major = s == 0 || s == 5 || s == 10;
            painter.setPen(QPen(major ? colour::kCaption : colour::kEngraved, major ? 1.2 : 1.0));
            painter.drawLine(onCircle(kOuter + 1.2, 180 - 18.0 * s),
                             onCircle(kOuter + (major ? 3.4 : 2.6), 180 - 18.0 * s));
        }
        // A base line under the scale's ends, where the pointer rests at 0 and 100.
        painter.setPen(QPen(colour::kEngraved, 1.0));
        for (const double side : {-1.0, 1.0}) {
            painter.drawLine(QPointF(kCx + side * (kInner - 1), kCy + 1.5),
                             QPointF(kCx + side * (kOuter + 1), kCy + 1.5));
        }
        // The pointer: a pale needle across the band at the reading.
        const double angle = 180.0 - 180.0 * p;
        painter.setPen(QPen(QColor(0, 0, 0), 3.2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(onCircle(kInner - 3.0, angle), onCircle(kOuter + 0.8, angle));
        painter.setPen(QPen(QColor(236, 252, 246), 1.5, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(onCircle(kInner - 3.0, angle), onCircle(kOuter + 0.8, angle));
    }
    // The reading, in the forms' value colour.
    const QString digits = QString::number(std::clamp(percent, 0, 100));
    const QString reading = digits + QLatin1Char('%');
    const int width = PixelFont::textWidth(reading, PixelFont::Size::Large);
    const int x = 30 - (width + 1) / 2;
    PixelFont::draw(image, x, 25, digits, PixelFont::Size::Large, colour::kValue);
    PixelFont::draw(image, x + PixelFont::textWidth(digits, PixelFont::Size::Large) + 1, 25, QStringLiteral("%"),
                    PixelFont::Size::Large, colour::kEngraved);
    return image;
}

QImage powerSavingsMeter(int level) {
    QImage image(33, 68, QImage::Format_RGB32);
    image.fill(colour::kWindow);
    level = std::clamp(level, 0, 6);

    // A faint rim, so the meter reads as one instrument inside its bay.
    for (int x = 0; x < 33; ++x) {
        image.setPixelColor(x, 0, QColor(20, 24, 26));
        image.setPixelColor(x, 67, QColor(20, 24, 26));
    }
    for (int y = 0; y < 68; ++y) {
        image.setPixelColor(0, y, QColor(20, 24, 26));
        image.setPixelColor(32, y, QColor(20, 24, 26));
    }

    // Bars from the bottom: each wider than the one below, lit ones shading from
    // yellow-green to a full green at the top.
    for (int i = 0; i < 6; ++i) {
        const int bottom = 64 - 8 * i;
        const int top = bottom - 5;
        const int halfWidth = 6 + i;
        const bool lit = i < level;
        const QColor face = lit ? mix(QColor(178, 222, 24), QColor(24, 255, 96), i / 5.0) : QColor(20, 33, 25);
        for (int y = top; y <= bottom; ++y) {
            for (int x = 16 - halfWidth; x <= 16 + halfWidth; ++x) {
                QColor c = face;
                if (lit) {
                    if (y == top)
                        c = mix(face, Qt::white, 0.45);
                    else if (y == bottom)
                        c = scale(face, 0.62);
                    else if (x == 16 - halfWidth || x == 16 + halfWidth)
                        c = scale(face, 0.8);
                } else if (y == top) {
                    c = QColor(30, 48, 36);
                }
                image.setPixelColor(x, y, c);
            }
        }
        // Scale marks at the left of every bar.
        for (int x = 3; x <= 5; ++x) image.setPixelColor(x, top + 2, lit ? colour::kCaption : colour::kEngraved);
        image.setPixelColor(5, top + 3, lit ? colour::kCaption : colour::kEngraved);
    }

    // The leaf: grey when nothing is saved, greener with every level. 'v' is the vein.
    static const char* const kLeaf[] = {
        ".....####", "...######", "..####v##", ".####v###", ".###v####", "..#v####.", ".#v####..", "#........",
    };
    const QColor leaf =
        level == 0 ? QColor(58, 70, 64) : mix(QColor(120, 170, 60), QColor(40, 255, 110), (level - 1) / 5.0);
    const QColor vein = level == 0 ? QColor(30, 38, 34) : scale(leaf, 0.45);
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 9; ++col) {
            const char cell = kLeaf[row][col];
            if (cell != '.') image.setPixelColor(12 + col, 5 + row, cell == 'v' ? vein : leaf);
        }
    }
    return image;
}

QImage trayIcon(int decile) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    decile = std::clamp(decile, 0, 10);
    const QColor pin(168, 174, 178);
    const QColor pinShadow(96, 102, 106, 200);
    // Pins on all four sides.
    for (int at : {4, 7, 8, 11}) {
        image.setPixelColor(0, at, pinShadow);
        image.setPixelColor(1, at, pin);
        image.setPixelColor(14, at, pin);
        image.setPixelColor(15, at, pinShadow);
        image.setPixelColor(at, 0, pinShadow);
        image.setPixelColor(at, 1, pin);
        image.setPixelColor(at, 14, pin);
        image.setPixelColor(at, 15, pinShadow);
    }
    // The package: a light rim so it stands out on dark and light panels alike.
    for (int i = 2; i <= 13; ++i) {
        image.setPixelColor(i, 2, QColor(214, 222, 220));
        image.setPixelColor(2, i, QColor(214, 222, 220));
        image.setPixelColor(i, 13, QColor(120, 128, 130));
        image.setPixelColor(13, i, QColor(120, 128, 130));
    }
    // The window: ten rows, one per tenth of load, filled from the bottom.
    const QColor fill = loadColour(decile / 10.0);
    for (int y = 3; y <= 12; ++y) {
        const int row = 12 - y; // 0 at the bottom
        for (int x = 3; x <= 12; ++x) {
            QColor c = QColor(14, 18, 16);
            if (row < decile)
                c = row == decile - 1 ? mix(fill, Qt::white, 0.35) : fill;
            else if (row % 2 == 1)
                c = QColor(22, 28, 25);
            image.setPixelColor(x, y, c);
        }
    }
    return image;
}

QImage windowIcon() {
    QImage image = trayIcon(0);
    // A pulse trace across the window instead of a level: the program watches.
    static const char* const kTrace[] = {
        "..........", "....#.....", "...#.#....", "...#.#....", "..#..#....",
        "##...#..##", ".....#.##.", ".....##...", "..........", "..........",
    };
    for (int row = 0; row < 10; ++row)
        for (int col = 0; col < 10; ++col)
            if (kTrace[row][col] == '#') image.setPixelColor(3 + col, 3 + row, colour::kValue);
    return image;
}

namespace {

// The chip of trayIcon() and windowIcon() on their 16-unit grid, at any size: pins on
// all four sides, the package with a light rim, and its window, empty or filled to
// `decile` tenths. The pixel pictures' exact colours, so both read as one picture.
QImage scaledChip(int size, int decile) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    painter.setPen(Qt::NoPen);
    const double unit = 16.0 / size; // one pixel, in grid units
    for (double at : {4.0, 7.0, 8.0, 11.0}) {
        const double w = 0.8, across = at + 0.1;
        painter.setBrush(QColor(96, 102, 106, 200));
        painter.drawRect(QRectF(0, across, 2, w));
        painter.drawRect(QRectF(14, across, 2, w));
        painter.drawRect(QRectF(across, 0, w, 2));
        painter.drawRect(QRectF(across, 14, w, 2));
        painter.setBrush(QColor(168, 174, 178));
        painter.drawRect(QRectF(0.6, across, 1.6, w - unit));
        painter.drawRect(QRectF(13.8, across, 1.6, w - unit));
        painter.drawRect(QRectF(across, 0.6, w - unit, 1.6));
        painter.drawRect(QRectF(across, 13.8, w - unit, 1.6));
    }
    // The package: its dark lower and right rim under the light upper and left one.
    painter.setBrush(QColor(120, 128, 130));
    painter.drawRoundedRect(QRectF(2, 2, 12, 12), 0.7, 0.7);
    painter.setBrush(QColor(214, 222, 220));
    painter.drawRoundedRect(QRectF(2, 2, 11.2, 11.2), 0.7, 0.7);
    // The window and its ten rows on whole pixels, so the level stays crisp at sizes
    // that are not a multiple of 16.
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double s = size / 16.0;
    const auto at = [s](double units) { return int(std::lround(units * s)); };
    painter.fillRect(QRect(QPoint(at(3), at(3)), QPoint(at(13) - 1, at(13) - 1)), QColor(14, 18, 16));
    decile = std::clamp(decile, 0, 10);
    const QColor fill = loadColour(decile / 10.0);
    for (int row = 0; row < 10; ++row) { // 0 at the bottom
        const QRect band(QPoint(at(3), at(12 - row)), QPoint(at(13) - 1, at(13 - row) - 1));
        if (row < decile)
            painter.fillRect(band, row == decile - 1 ? mix(fill, Qt::white, 0.35) : fill);
        else if (row % 2 == 1 && band.height() > 1)
            painter.fillRect(band.adjusted(0, 1, 0, 0), QColor(22, 28, 25));
    }
    return image;
}

} // namespace

QImage trayIcon(int decile, int size) {
    if (size == 16) return trayIcon(decile);
    return scaledChip(size, decile);
}

QImage windowIcon(int size) {
    if (size == 16) return windowIcon();
    QImage image = scaledChip(size, 0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    // The pixel picture's pulse, as one line through the window.
    QPen pen(colour::kValue, std::max(0.8, 16.0 / size * 1.2));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const QPointF trace[] = {{3.0, 8.5},  {4.8, 8.5},  {7.2, 4.3},  {8.5, 10.8},
                             {10.2, 9.6}, {11.2, 8.5}, {13.0, 8.5}};
    painter.drawPolyline(trace, int(std::size(trace)));
    return image;
}

} // namespace kestrune::art
