#pragma once

#include "platform/Platform.h"
#include "sim/Machine.h"

#include <mutex>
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

// The simulated operating system's power schemes: the index-based calls before
// version 6, the scheme tool ("powercfg -l" lists, "powercfg -s GUID"
// switches) from version 6 on. Safe to use from several threads.
class SimPowerSchemes {
public:
    SimPowerSchemes(const PowerSchemesDescription& description, int osMajorVersion);

    platform::PowerSchemeFacility facility() const;
    platform::PowerCallResult enumerate(const platform::PowerSchemeVisitor& visit);
    platform::PowerCallResult active(std::uint32_t& index);
    platform::PowerCallResult setActive(std::uint32_t index);
    bool readCommandOutput(std::u16string_view command, std::size_t maxReads,
                           const platform::CommandOutputReader& read);
    bool runCommand(std::u16string_view commandLine);

    // The active scheme, for a governor that follows it.
    PowerSchemeKind activeKind() const;
    std::string activeName() const;
    // Every command the scheme tool was asked to run, as given (UTF-8).
    std::vector<std::string> commands() const;
    // What "powercfg -l" prints now.
    std::string listing() const;

    // The scheme tool keeps no longer history than this.
    static constexpr std::size_t kMaxCommandsKept = 1024;

private:
    bool toolAvailable() const;
    std::string listingLocked() const;
    void remember(std::string command);

    mutable std::mutex mutex_;
    PowerSchemesDescription description_;
    int osMajorVersion_;
    std::vector<PowerSchemeDescription> schemes_;
    std::size_t active_ = 0;
    std::vector<std::string> commands_;
};

} // namespace kestrune::sim
