#include "sim/MachineSelection.h"

#include "platform/HostPlatform.h"
#include "sim/BuiltinMachines.h"
#include "sim/MachineFile.h"
#include "sim/SimPlatform.h"

#include <cstdlib>
#include <filesystem>

namespace kestrune::sim {

std::unique_ptr<platform::Platform> selectPlatform(const char* machine) {
    const std::string_view name(machine == nullptr ? "" : machine);
    if (name.empty() || name == kHostMachine) return std::make_unique<platform::HostPlatform>();
    if (builtinMachineText(name)) return std::make_unique<SimPlatform>(loadBuiltinMachine(name));

    std::error_code ec;
    const bool looksLikePath = name.find('/') != std::string_view::npos || name.ends_with(".json");
    if (!looksLikePath && !std::filesystem::exists(std::filesystem::path(name), ec)) {
        std::string known;
        for (const auto& n : builtinMachineNames()) known += (known.empty() ? "" : ", ") + n;
        throw MachineError(std::string(name), "",
                           "is neither a built-in machine nor a machine file (built-in machines: " + known + ")");
    }
    return std::make_unique<SimPlatform>(loadMachineFile(std::string(name)));
}

std::string machineForLaterStart(const char* machine) {
    const std::string_view name(machine == nullptr ? "" : machine);
    if (name.empty() || name == kHostMachine) return {};
    if (builtinMachineText(name)) return std::string(name);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(name), ec);
    return ec ? std::string(name) : absolute.lexically_normal().string();
}

std::unique_ptr<platform::Platform> platformFromEnvironment() {
    return selectPlatform(std::getenv(kMachineVariable));
}

} // namespace kestrune::sim
