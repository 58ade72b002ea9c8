#pragma once

#include "sim/machine/Machine.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sim {

// The machine the README's run command shows.
inline constexpr std::string_view kDemoMachine = "orv-f10-quad";

// Names of the built-in machines, in alphabetical order.
std::vector<std::string> builtinMachineNames();

// The JSON text of a built-in machine, or nothing when there is none of that name.
std::optional<std::string_view> builtinMachineText(std::string_view name);

// Parses a built-in machine; the name must be one of builtinMachineNames().
MachineDescription loadBuiltinMachine(std::string_view name);

} // namespace kestrune::sim
