#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// The cpufreq governors as the power schemes use them: for each processor
// that has cpufreq, the governors it offers and the one it runs.
class CpufreqGovernorControl {
public:
    virtual ~CpufreqGovernorControl() = default;

    // Online processors that have cpufreq, ascending. Empty without cpufreq.
    virtual std::vector<int> processors() const = 0;
    // The governors a processor offers, in the order it lists them; empty when unreadable.
    virtual std::vector<std::string> availableGovernors(int cpu) const = 0;
    // The governor a processor runs; empty when unreadable.
    virtual std::string governor(int cpu) const = 0;
    // Writes the governor; false when it was refused or could not be written.
    virtual bool setGovernor(int cpu, std::string_view name) = 0;
};

} // namespace kestrune::platform
