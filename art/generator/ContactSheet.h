#pragma once

#include "art/generator/ArtSet.h"

#include <QImage>

namespace kestrune::art {

// One picture of the whole set for review: a node column put together with sample
// texts where the forms place their labels, every gauge, meter and tray picture at
// real size and magnified, and the border assembled at two window sizes. Needs a
// QGuiApplication (it draws text).
QImage contactSheet(const std::vector<Picture>& set);

} // namespace kestrune::art
