#pragma once

#include "sim/machine/Machine.h"

#include <string>
#include <vector>

namespace kestrune::sim {

// The usual power schemes of the simulated operating system: before version 6
// six indexed schemes ("Home/Office Desk", "Laptop", "Presentation", "Always On",
// "Minimal Power Management", "Max Battery"); from version 6 on "Balanced",
// "High performance" and "Power saver" with their GUIDs (German names when the
// tool speaks German).
std::vector<PowerSchemeDescription> defaultPowerSchemes(int osMajorVersion, PowerSchemesDescription::Language language);

// What a scheme's name says about it, for the usual names of every version and language.
PowerSchemeKind kindOfSchemeName(const std::string& name);

} // namespace kestrune::sim
