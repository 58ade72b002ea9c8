#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>

namespace kestrune::art {

// The one look of the whole set: dark gunmetal plates lit from the top left, sunken
// black windows for the readouts, the forms' pale caption colour for engraved detail.
namespace colour {
inline const QColor kNodeBackdrop(133, 133, 133); // what shows around a node column
inline const QColor kCaption(198, 241, 230);      // the forms' caption text
inline const QColor kValue(0, 255, 0);            // the forms' value text
inline const QColor kWindow(0, 0, 0);             // behind captions and values
inline const QColor kPlateTop(66, 73, 79);
inline const QColor kPlateBottom(42, 47, 52);
inline const QColor kOutline(16, 18, 20);
inline const QColor kEdgeLight(112, 121, 127);
inline const QColor kGroove(24, 27, 30);
inline const QColor kEngraved(92, 122, 114); // dim caption colour for scale marks
} // namespace colour

QColor mix(const QColor& a, const QColor& b, double t);
QColor shade(const QColor& c, int delta);
QColor scale(const QColor& c, double factor);
// A stable pseudo-random number for a position, so textures repeat exactly.
std::uint32_t grain(int a, int b, int seed);

enum class Grain {
    None,
    Rows,    // brushed along the rows, and a fine speckle: plates that never tile
    RowsOnly // brushed along the rows and constant along them: horizontal tiles
};

// A plate with a vertical gradient and its brushed texture.
void fillPlate(QImage& image, const QRect& rect, const QColor& top, const QColor& bottom, Grain grain, int seed);
// A window sunk into the plate: `interior` is filled, and two rings around it are the
// bezel (shadow on the upper and left sides, light on the lower and right ones).
void drawWindow(QImage& image, const QRect& interior, const QColor& fill);
// A 5 x 5 slotted screw head centred on `centre`.
void drawScrew(QImage& image, const QPoint& centre);
// An engraved slot (vent), horizontal when wider than tall.
void drawSlot(QImage& image, const QRect& rect);
// A small round lamp with a glow into the plate around it.
void drawLamp(QImage& image, const QPoint& centre, const QColor& colour);
// Rounds a corner of a plate: pixels outside a circle of `radius` become `outside`,
// with the outline and the lit rim following the curve. `corner` is one of the four
// Qt::Corner values.
void roundCorner(QImage& image, Qt::Corner corner, int radius, const QColor& outside, bool litRim);

} // namespace kestrune::art
