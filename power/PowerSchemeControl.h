#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kestrune {

namespace platform {
class Platform;
}

// The operating system's power schemes: list them, tell the active one, switch.
// Names are UTF-16.
class PowerSchemeControl {
public:
    virtual ~PowerSchemeControl() = default;
    // True when the scheme of that name is active afterwards.
    virtual bool setActiveScheme(const std::u16string& name) = 0;
    virtual void selectHighPerformance() = 0;
    virtual void selectPowerSaver() = 0;
    virtual void selectBalanced() = 0;
    virtual std::vector<std::u16string> listSchemes() = 0;
    // Empty when it cannot be told.
    virtual std::u16string activeSchemeName() = 0;
};

// The power-scheme control the operating system has: the Windows one where it
// offers the index-based power-management calls or the scheme tool, the
// cpufreq one on a host with cpufreq, and null where it offers no way to choose
// a power scheme. It takes the whole operating system because it chooses
// between its facets.
std::unique_ptr<PowerSchemeControl> makePowerSchemeControl(platform::Platform& os);

} // namespace kestrune
