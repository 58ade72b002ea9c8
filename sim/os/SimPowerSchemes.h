#pragma once

#include "platform/Platform.h"
#include "sim/machine/Machine.h"

#include <mutex>
#include <string>
#include <vector>

namespace kestrune::sim {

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
    // The schemes' names, in the order the system lists them.
    std::vector<std::string> names() const;
    // Makes the first scheme of that name active, as a user at the machine would
    // (whatever switchTakes says). False when there is none.
    bool selectByName(std::string_view name);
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
