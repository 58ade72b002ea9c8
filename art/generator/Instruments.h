#pragma once

#include <QImage>

namespace kestrune::art {

// The pictures that code picks by a number while the program runs.

// 59 x 40: a half-circle scale filling from the left, coloured from green through amber
// to red along the scale, with a pointer and the reading in digits. Every percent from 0
// to 100 gives a different picture.
QImage utilizationGauge(int percent);
// 33 x 68: a stack of six widening bars under a leaf; `level` bars (0..6) are lit, so
// the meter fills and greens as the saving grows.
QImage powerSavingsMeter(int level);
// 16 x 16 with alpha: a chip whose window fills from the bottom, one row per tenth
// (0..10), the colour going from green to red with the load.
QImage trayIcon(int decile);
// 16 x 16 with alpha: the chip with a pulse trace, the program's own picture.
QImage windowIcon();

// The same two pictures drawn for `size` x `size` pixels, for the icon theme and for
// notification areas larger than 16 pixels: the same chip on the same 16-unit grid,
// drawn with smooth edges. At 16 they are the hand-set pictures above.
QImage trayIcon(int decile, int size);
QImage windowIcon(int size);
// The sizes the program's icon is drawn at for the desktop's icon theme.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

} // namespace kestrune::art
