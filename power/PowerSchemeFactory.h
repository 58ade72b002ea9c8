#pragma once

#include "power/PowerSchemeControl.h"

#include <memory>

namespace kestrune {

namespace platform {
class Platform;
}

// The power-scheme control the operating system has: the Windows one where it
// offers the index-based power-management calls or the scheme tool, the
// cpufreq one on a host with cpufreq, and null where it offers no way to choose
// a power scheme. It takes the whole operating system because it chooses
// between its facets.
std::unique_ptr<PowerSchemeControl> makePowerSchemeControl(platform::Platform& os);

} // namespace kestrune
