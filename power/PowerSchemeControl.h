#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kestrune {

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

} // namespace kestrune
