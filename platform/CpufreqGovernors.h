#pragma once

#include "platform/CpufreqGovernorControl.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// The Linux cpufreq governors in sysfs: for each online processor, the
// governors it offers (cpuN/cpufreq/scaling_available_governors) and the one it
// runs (cpuN/cpufreq/scaling_governor), under a root that tests point at a fake
// tree. setGovernor is false when the kernel refused the name or the file
// cannot be written.
class CpufreqGovernors final : public CpufreqGovernorControl {
public:
    explicit CpufreqGovernors(std::string cpuRoot = "/sys/devices/system/cpu");

    std::vector<int> processors() const override;
    std::vector<std::string> availableGovernors(int cpu) const override;
    std::string governor(int cpu) const override;
    bool setGovernor(int cpu, std::string_view name) override;

    const std::string& root() const { return root_; }

    // Processor numbers a system can have here; larger ones are ignored.
    static constexpr int kMaxCpus = 4096;

private:
    std::string cpufreqFile(int cpu, const char* name) const;

    std::string root_;
};

// Parses a kernel CPU list such as "0-3,8,10-11". Ranges beyond `limit` are
// cut off; false when the text is not such a list.
bool parseCpuList(std::string_view text, int limit, std::vector<int>& out);

} // namespace kestrune::platform
