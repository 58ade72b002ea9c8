#include "art/generator/Panels.h"

#include "art/generator/Style.h"

#include <QColor>

namespace kestrune::art {

namespace {

constexpr int kWidth = 200;

// The parts every node-column piece shares: plate, side rails, the lit top edge and the
// groove at the bottom, where the next piece of the column begins.
QImage columnPiece(int height, int seed) {
    QImage image(kWidth, height, QImage::Format_RGB32);
    fillPlate(image, image.rect(), colour::kPlateTop, colour::kPlateBottom, Grain::Rows, seed);
    for (int y = 0; y < height; ++y) {
        image.setPixelColor(0, y, colour::kOutline);
        image.setPixelColor(1, y, colour::kEdgeLight);
        image.setPixelColor(2, y, shade(image.pixelColor(2, y), 14));
        image.setPixelColor(kWidth - 3, y, shade(image.pixelColor(kWidth - 3, y), -10));
        image.setPixelColor(kWidth - 2, y, QColor(30, 33, 36));
        image.setPixelColor(kWidth - 1, y, colour::kOutline);
    }
    for (int x = 1; x < kWidth - 1; ++x) {
        image.setPixelColor(x, 0, mix(image.pixelColor(x, 0), colour::kEdgeLight, 0.75));
        image.setPixelColor(x, height - 2, mix(image.pixelColor(x, height - 2), colour::kGroove, 0.5));
        image.setPixelColor(x, height - 1, colour::kGroove);
    }
    return image;
}

// A thin engraved line inside a window, in the dim caption colour.
void dividerH(QImage& image, int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) {
        const double fade = (x - x0 < 3 || x1 - x < 3) ? 0.5 : 1.0;
        image.setPixelColor(x, y, mix(colour::kWindow, QColor(44, 66, 60), fade));
    }
}

void fillRect(QImage& image, const QRect& r, const QColor& c) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) image.setPixelColor(x, y, c);
}

} // namespace

QImage corePanel() {
    QImage image = columnPiece(79, 1);
    // The meter's bay: the meter picture fills it.
    drawWindow(image, labels::kCorePowerMeter, colour::kWindow);
    // The middle bay: the core's number above, the gauge below.
    drawWindow(image, QRect(49, 5, 59, 67), colour::kWindow);
    dividerH(image, 29, 52, 104);
    // The readout bay: frequency above, voltage below.
    drawWindow(image, QRect(117, 5, 66, 67), colour::kWindow);
    dividerH(image, 37, 119, 180);
    drawScrew(image, QPoint(191, 8));
    drawScrew(image, QPoint(191, 69));
    for (int y : {27, 33, 39, 45}) drawSlot(image, QRect(189, y, 5, 2));
    return image;
}

QImage northBridgePanel() {
    QImage image = columnPiece(52, 2);
    // The name badge, lined up with the core panels' meter bay below it.
    drawWindow(image, QRect(11, 5, 33, 42), colour::kWindow);
    drawLamp(image, QPoint(33, 40), QColor(0, 230, 80));
    // One window for both arrangements of the readouts: voltage left and frequency right,
    // or frequency alone in the middle. Under the labels that have a near-black colour
    // of their own the window has exactly that colour, so no edge shows around them;
    // where labels overlap, the one the form stacks on top wins, as on screen.
    drawWindow(image, QRect(49, 5, 134, 42), colour::kWindow);
    fillRect(image, labels::kNbVoltageCaption, QColor(6, 6, 5));
    fillRect(image, labels::kNbFrequency, QColor(9, 9, 8));
    fillRect(image, labels::kNbVoltage, QColor(7, 7, 6));
    fillRect(image, labels::kNbFrequencyCaption, colour::kWindow);
    drawScrew(image, QPoint(191, 8));
    drawScrew(image, QPoint(191, 43));
    for (int y : {20, 26, 32}) drawSlot(image, QRect(189, y, 5, 2));
    return image;
}

QImage nodeHeading() {
    QImage image = columnPiece(40, 3);
    // A name plate: the window where the heading's label sits, vents and screws around.
    drawWindow(image, labels::kNodeName, colour::kWindow);
    for (int y : {12, 18, 24}) {
        drawSlot(image, QRect(19, y, 18, 2));
        drawSlot(image, QRect(163, y, 18, 2));
    }
    drawScrew(image, QPoint(10, 20));
    drawScrew(image, QPoint(189, 20));
    roundCorner(image, Qt::TopLeftCorner, 6, colour::kNodeBackdrop, true);
    roundCorner(image, Qt::TopRightCorner, 6, colour::kNodeBackdrop, false);
    return image;
}

QImage nodeBottom() {
    QImage image = columnPiece(27, 4);
    // A foot plate with a row of vents.
    for (int x = 40; x <= 156; x += 8) drawSlot(image, QRect(x, 8, 2, 9));
    drawScrew(image, QPoint(14, 12));
    drawScrew(image, QPoint(185, 12));
    // The bottom is the end of the column: an outline, not a groove.
    for (int x = 1; x < kWidth - 1; ++x) image.setPixelColor(x, 26, colour::kOutline);
    roundCorner(image, Qt::BottomLeftCorner, 6, colour::kNodeBackdrop, false);
    roundCorner(image, Qt::BottomRightCorner, 6, colour::kNodeBackdrop, false);
    return image;
}

} // namespace kestrune::art
