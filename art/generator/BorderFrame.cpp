#include "art/generator/BorderFrame.h"

#include "art/generator/Style.h"

#include <QPainter>

#include <algorithm>

namespace kestrune::art {

namespace {

constexpr int kBar = 25; // bar height and strip width

// Across the top plate, from its outer edge (0) to where the content begins (24).
QColor topProfile(int y) {
    if (y == 0) return colour::kOutline;
    if (y == 1) return colour::kEdgeLight;
    if (y == 2) return QColor(88, 96, 102);
    if (y == 16) return QColor(30, 34, 37); // engraved line along the plate
    if (y == 17) return QColor(96, 104, 110);
    if (y == 22) return QColor(34, 38, 42);
    if (y == 23) return QColor(22, 25, 27);
    if (y == 24) return QColor(10, 11, 12); // the plate's shadow on the content
    return mix(QColor(74, 82, 88), QColor(48, 54, 59), (y - 3) / 18.0);
}

// Across the bottom plate, from where the content ends (0) to its outer edge (24).
QColor bottomProfile(int y) {
    if (y == 0) return QColor(126, 135, 141); // lit top face
    if (y == 1) return QColor(94, 102, 108);
    if (y == 7) return QColor(30, 34, 37);
    if (y == 8) return QColor(92, 100, 106);
    if (y == 23) return QColor(28, 31, 34);
    if (y == 24) return colour::kOutline;
    return mix(QColor(70, 78, 84), QColor(44, 49, 54), (y - 2) / 20.0);
}

// Across the left rail, from the outer edge (0) to the content (24). The right rail is
// the same rail seen from the other side: lit on its inner face, dark outside.
QColor leftProfile(int x) {
    if (x == 0) return colour::kOutline;
    if (x == 1) return colour::kEdgeLight;
    if (x == 2) return QColor(86, 94, 100);
    if (x == 9) return QColor(30, 34, 37);
    if (x == 10) return QColor(88, 96, 102);
    if (x == 22) return QColor(34, 38, 42);
    if (x == 23) return QColor(22, 25, 27);
    if (x == 24) return QColor(10, 11, 12);
    return mix(QColor(68, 75, 81), QColor(50, 56, 61), (x - 3) / 18.0);
}

QColor rightProfile(int x) {
    if (x == 0) return QColor(104, 113, 119);
    if (x == 1) return QColor(82, 90, 96);
    if (x == 14) return QColor(30, 34, 37);
    if (x == 15) return QColor(88, 96, 102);
    if (x == 22) return QColor(36, 40, 44);
    if (x == 23) return QColor(26, 29, 32);
    if (x == 24) return colour::kOutline;
    return mix(QColor(68, 75, 81), QColor(48, 54, 59), (x - 2) / 19.0);
}

QImage rows(int width, QColor (*profile)(int)) {
    QImage image(width, kBar, QImage::Format_RGB32);
    for (int y = 0; y < kBar; ++y)
        for (int x = 0; x < width; ++x) image.setPixelColor(x, y, profile(y));
    return image;
}

QImage columns(int height, QColor (*profile)(int)) {
    QImage image(kBar, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kBar; ++x) image.setPixelColor(x, y, profile(x));
    return image;
}

// The end of a plate at the window's edge: the outline and lit rim turn the corner.
void plateEndLeft(QImage& image, int firstRow, int lastRow) {
    for (int y = firstRow; y <= lastRow; ++y) {
        image.setPixelColor(0, y, colour::kOutline);
        if (image.pixelColor(1, y) != colour::kOutline)
            image.setPixelColor(1, y, mix(image.pixelColor(1, y), colour::kEdgeLight, 0.7));
    }
}

void plateEndRight(QImage& image, int firstRow, int lastRow) {
    const int w = image.width();
    for (int y = firstRow; y <= lastRow; ++y) {
        image.setPixelColor(w - 1, y, colour::kOutline);
        if (image.pixelColor(w - 2, y) != colour::kOutline)
            image.setPixelColor(w - 2, y, mix(image.pixelColor(w - 2, y), QColor(24, 27, 30), 0.7));
    }
}

// Where a rail hangs under the top plate it lies in the plate's shadow.
void shadowFromAbove(QImage& image) {
    static const double kDepth[] = {0.45, 0.6, 0.74, 0.86, 0.95};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, scale(image.pixelColor(x, y), kDepth[y]));
}

} // namespace

std::array<QImage, 10> borderPieces() {
    std::array<QImage, 10> piece;
    piece[0] = rows(1, topProfile);

    piece[1] = rows(31, topProfile);
    plateEndLeft(piece[1], 1, 24);
    drawScrew(piece[1], QPoint(12, 9));

    piece[2] = rows(31, topProfile);
    plateEndRight(piece[2], 1, 24);
    drawLamp(piece[2], QPoint(9, 9), QColor(0, 230, 80));
    drawScrew(piece[2], QPoint(19, 9));

    piece[3] = columns(1, leftProfile);
    piece[4] = columns(10, leftProfile);
    shadowFromAbove(piece[4]);

    piece[5] = columns(1, rightProfile);
    piece[6] = columns(10, rightProfile);
    shadowFromAbove(piece[6]);

    piece[7] = rows(1, bottomProfile);

    piece[8] = rows(17, bottomProfile);
    plateEndLeft(piece[8], 0, 23);
    drawScrew(piece[8], QPoint(8, 16));

    piece[9] = rows(17, bottomProfile);
    plateEndRight(piece[9], 0, 23);
    drawScrew(piece[9], QPoint(8, 16));
    return piece;
}

QImage assembleBorder(const std::array<QImage, 10>& p, QSize size) {
    const int w = std::max(size.width(), 62);
    const int h = std::max(size.height(), 60);
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(133, 133, 133));
    QPainter painter(&image);
    // Tiles first, as frame backgrounds; the end pieces are labels drawn over them.
    auto tile = [&painter](const QRect& area, const QImage& picture) {
        painter.setBrushOrigin(area.topLeft());
        painter.fillRect(area, QBrush(picture));
    };
    tile(QRect(0, 0, w, kBar), p[0]);
    tile(QRect(0, h - kBar, w, kBar), p[7]);
    tile(QRect(0, kBar, kBar, h - 2 * kBar), p[3]);
    tile(QRect(w - kBar, kBar, kBar, h - 2 * kBar), p[5]);
    painter.drawImage(0, 0, p[1]);
    painter.drawImage(w - 31, 0, p[2]);
    painter.drawImage(0, kBar, p[4]);
    painter.drawImage(w - kBar, kBar, p[6]);
    painter.drawImage(0, h - kBar, p[8]);
    painter.drawImage(w - 17, h - kBar, p[9]);
    return image;
}

} // namespace kestrune::art
