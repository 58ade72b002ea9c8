#include "power/CpufreqPowerSchemes.h"

#include "platform/TextConversion.h"

#include <algorithm>

namespace kestrune {

std::vector<std::string> CpufreqPowerSchemes::offered(const std::vector<int>& cpus) const {
    std::vector<std::string> common;
    bool first = true;
    for (int cpu : cpus) {
        const std::vector<std::string> own = governors_.availableGovernors(cpu);
        if (first) {
            common = own;
            first = false;
            continue;
        }
        // A governor one processor lacks could never become everybody's.
        std::erase_if(common,
                      [&own](const std::string& g) { return std::find(own.begin(), own.end(), g) == own.end(); });
    }
    return common;
}

std::vector<std::u16string> CpufreqPowerSchemes::listSchemes() {
    std::vector<std::u16string> names;
    for (const auto& g : offered(governors_.processors())) names.push_back(platform::utf8ToUtf16(g));
    return names;
}

std::u16string CpufreqPowerSchemes::activeSchemeName() {
    const std::vector<int> cpus = governors_.processors();
    if (cpus.empty()) return {};
    const std::string governor = governors_.governor(cpus.front());
    for (int cpu : cpus) {
        if (governors_.governor(cpu) != governor) return {};
    }
    return platform::utf8ToUtf16(governor);
}

bool CpufreqPowerSchemes::setActiveScheme(const std::u16string& name) {
    const std::vector<int> cpus = governors_.processors();
    const std::string governor = platform::utf16ToUtf8(name);
    const std::vector<std::string> choices = offered(cpus);
    // Only a governor every processor offers is written; nothing else reaches sysfs.
    if (cpus.empty() || std::find(choices.begin(), choices.end(), governor) == choices.end()) return false;
    for (int cpu : cpus) governors_.setGovernor(cpu, governor);
    for (int cpu : cpus) {
        if (governors_.governor(cpu) != governor) return false;
    }
    return true;
}

void CpufreqPowerSchemes::selectHighPerformance() {
    setActiveScheme(u"performance");
}

void CpufreqPowerSchemes::selectPowerSaver() {
    setActiveScheme(u"powersave");
}

void CpufreqPowerSchemes::selectBalanced() {
    const std::vector<std::string> choices = offered(governors_.processors());
    const bool ondemand = std::find(choices.begin(), choices.end(), "ondemand") != choices.end();
    setActiveScheme(ondemand ? u"ondemand" : u"schedutil");
}

} // namespace kestrune
