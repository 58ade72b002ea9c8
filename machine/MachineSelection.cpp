#include "machine/MachineSelection.h"

#include "platform/HostPlatform.h"
#include "sim/machine/BuiltinMachines.h"
#include "sim/machine/MachineFile.h"
#include "sim/os/SimPlatform.h"

#include <cstdlib>
#include <filesystem>

namespace kestrune::machine {

namespace {

std::unique_ptr<platform::Platform> simulated(sim::MachineDescription description,
                                              std::shared_ptr<sim::Clock> clock = nullptr) {
    if (!clock) clock = std::make_shared<sim::SteadyClock>();
    return std::make_unique<sim::SimPlatform>(std::move(description), std::move(clock),
                                              std::make_shared<platform::HostPlatform>());
}

bool isHost(std::string_view name) {
    return name.empty() || name == kHostMachine;
}

// The description of the simulated machine `name` (not the host's) names.
sim::MachineDescription describe(std::string_view name) {
    if (sim::builtinMachineText(name)) return sim::loadBuiltinMachine(name);

    std::error_code ec;
    const bool looksLikePath = name.find('/') != std::string_view::npos || name.ends_with(".json");
    if (!looksLikePath && !std::filesystem::exists(std::filesystem::path(name), ec)) {
        std::string known;
        for (const auto& n : sim::builtinMachineNames()) known += (known.empty() ? "" : ", ") + n;
        throw sim::MachineError(std::string(name), "",
                                "is neither a built-in machine nor a machine file (built-in machines: " + known + ")");
    }
    return sim::loadMachineFile(std::string(name));
}

} // namespace

std::vector<std::string> builtinMachineNames() {
    return sim::builtinMachineNames();
}

std::unique_ptr<platform::Platform> selectPlatform(const char* machine) {
    const std::string_view name(machine == nullptr ? "" : machine);
    if (isHost(name)) return std::make_unique<platform::HostPlatform>();
    return simulated(describe(name));
}

std::unique_ptr<platform::Platform> selectSimulatedPlatform(const char* machine, std::shared_ptr<sim::Clock> clock) {
    const std::string_view name(machine == nullptr ? "" : machine);
    if (isHost(name)) {
        throw sim::MachineError(std::string(kHostMachine), "",
                                "is the real computer, whose time cannot be simulated: choose a simulated machine");
    }
    return simulated(describe(name), std::move(clock));
}

std::string machineForLaterStart(const char* machine) {
    const std::string_view name(machine == nullptr ? "" : machine);
    if (name.empty() || name == kHostMachine) return {};
    if (sim::builtinMachineText(name)) return std::string(name);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(name), ec);
    return ec ? std::string(name) : absolute.lexically_normal().string();
}

std::unique_ptr<platform::Platform> platformFromEnvironment() {
    std::unique_ptr<platform::Platform> os = selectPlatform(std::getenv(kMachineVariable));
    // The program's simulated machine can be changed from outside while it runs
    // (kestrune-report --set-scheme, --set-load); the report's and the tests' cannot.
    if (auto* simulatedOs = dynamic_cast<sim::SimPlatform*>(os.get())) {
        simulatedOs->acceptOutsideControl(sim::controlFolder());
    }
    return os;
}

} // namespace kestrune::machine
