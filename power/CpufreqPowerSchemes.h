#pragma once

#include "platform/CpufreqGovernorControl.h"
#include "power/PowerSchemeControl.h"

namespace kestrune {

// Power schemes of a Linux host: the cpufreq governors. The schemes are the
// governors every online processor offers; the active one is the governor all
// of them run (none when they differ); switching sets it on every processor.
class CpufreqPowerSchemes final : public PowerSchemeControl {
public:
    explicit CpufreqPowerSchemes(platform::CpufreqGovernorControl& governors) : governors_(governors) {}

    // True only when every processor reports the governor afterwards.
    bool setActiveScheme(const std::u16string& name) override;
    void selectHighPerformance() override;  // "performance"
    void selectPowerSaver() override;       // "powersave"
    void selectBalanced() override;         // "ondemand", or "schedutil" where ondemand is not offered
    std::vector<std::u16string> listSchemes() override;
    std::u16string activeSchemeName() override;

private:
    std::vector<std::string> offered(const std::vector<int>& cpus) const;

    platform::CpufreqGovernorControl& governors_;
};

} // namespace kestrune
