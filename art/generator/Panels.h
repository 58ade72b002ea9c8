#pragma once

#include <QImage>
#include <QRect>

namespace kestrune::art {

// The backgrounds of the panels that stack into one node column: heading, north
// bridge, one panel per core, bottom strip. All are 200 wide, share their side rails,
// and join edge to edge, so a column reads as one instrument.

// Where the forms put their labels, in panel coordinates. The dark windows of the
// backgrounds are drawn around these, and the tests check that they stay dark.
namespace labels {
// Full-mode core panel (200 x 79).
inline constexpr QRect kCorePowerMeter{11, 5, 33, 68};
inline constexpr QRect kCoreFrequency{120, 19, 60, 14};
inline constexpr QRect kCoreUtilization{49, 32, 59, 40};
inline constexpr QRect kCoreVoltage{120, 54, 50, 16};
inline constexpr QRect kCoreCaption{50, 6, 26, 10};
inline constexpr QRect kCoreVoltageCaption{118, 42, 40, 12};
inline constexpr QRect kCoreFrequencyCaption{120, 6, 54, 12};
inline constexpr QRect kCoreNumber{73, 7, 33, 19};
// Full-mode north bridge panel (200 x 52).
inline constexpr QRect kNbName{25, 15, 16, 20};
inline constexpr QRect kNbVoltageCaption{57, 7, 51, 16};
inline constexpr QRect kNbFrequency{120, 22, 49, 20};
inline constexpr QRect kNbVoltage{57, 22, 40, 20};
inline constexpr QRect kNbFrequencyCaption{120, 7, 50, 16};
inline constexpr QRect kNbFrequencyCaptionCentred{76, 5, 49, 20};
inline constexpr QRect kNbFrequencyCentred{76, 22, 60, 20};
// The node heading (200 x 40) centres its name label in a grid with 11-pixel margins,
// so the label stays inside the middle 18 rows; this window holds it up to 112 wide.
inline constexpr QRect kNodeName{44, 9, 112, 22};
} // namespace labels

QImage corePanel();
QImage northBridgePanel();
QImage nodeHeading();
QImage nodeBottom();

} // namespace kestrune::art
