#include "power/PowerSchemeFactory.h"

#include "platform/Platform.h"
#include "power/CpufreqPowerSchemes.h"
#include "power/WindowsPowerSchemes.h"

namespace kestrune {

std::unique_ptr<PowerSchemeControl> makePowerSchemeControl(platform::Platform& os) {
    switch (os.powerSchemeFacility()) {
    case platform::PowerSchemeFacility::IndexedSchemes:
    case platform::PowerSchemeFacility::SchemeTool:
        return std::make_unique<WindowsPowerSchemes>(os, os, os);
    case platform::PowerSchemeFacility::CpufreqGovernors:
        if (platform::CpufreqGovernorControl* governors = os.cpufreqGovernors()) {
            return std::make_unique<CpufreqPowerSchemes>(*governors);
        }
        return nullptr;
    case platform::PowerSchemeFacility::None:
        break;
    }
    return nullptr;
}

} // namespace kestrune
