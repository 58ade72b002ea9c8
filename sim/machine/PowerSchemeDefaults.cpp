#include "sim/machine/PowerSchemeDefaults.h"

namespace kestrune::sim {

using Language = PowerSchemesDescription::Language;

std::vector<PowerSchemeDescription> defaultPowerSchemes(int osMajorVersion, Language language) {
    using K = PowerSchemeKind;
    if (osMajorVersion < 6) {
        return {
            {"Home/Office Desk", "", 0, K::Other},
            {"Laptop", "", 1, K::Balanced},
            {"Presentation", "", 2, K::Other},
            {"Always On", "", 3, K::HighPerformance},
            {"Minimal Power Management", "", 4, K::Other},
            {"Max Battery", "", 5, K::PowerSaver},
        };
    }
    const bool german = language == Language::German;
    return {
        {german ? "Ausbalanciert" : "Balanced", "381b4222-f694-41f0-9685-ff5bb260df2e", 0, K::Balanced},
        {german ? "H\xC3\xB6" "chstleistung" : "High performance", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", 0,
         K::HighPerformance},
        {german ? "Energiesparmodus" : "Power saver", "a1841308-3541-4fab-bc81-f71556f20b4a", 0, K::PowerSaver},
    };
}

PowerSchemeKind kindOfSchemeName(const std::string& name) {
    for (int version : {5, 6}) {
        for (Language language : {Language::English, Language::German}) {
            for (const auto& s : defaultPowerSchemes(version, language)) {
                if (s.name == name) return s.kind;
            }
        }
    }
    return PowerSchemeKind::Other;
}

} // namespace kestrune::sim
