#pragma once

#include <QImage>
#include <QSize>

#include <array>

namespace kestrune::art {

// The ten pieces of the full view's border, numbered as the window's form uses them:
// 1 top bar tile, 2 and 3 its left and right ends, 4 left strip tile, 5 its top,
// 6 right strip tile, 7 its top, 8 bottom bar tile, 9 and 10 the bottom corners.
//
// The border is a raised plate across the top, one across the bottom and two side
// rails between them. Every piece is cut from profiles that depend on one coordinate
// only, so a tile repeats without a seam, and each end piece ends in exactly the
// profile of the tile next to it.
std::array<QImage, 10> borderPieces();
// The pieces put together as the window lays them out at `size` (at least 62 x 60):
// for the contact sheet, and to look at the joins.
QImage assembleBorder(const std::array<QImage, 10>& pieces, QSize size);

} // namespace kestrune::art
