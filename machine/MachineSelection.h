#pragma once

#include "platform/Platform.h"
#include "sim/hardware/Clock.h"
#include "sim/machine/MachineError.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::machine {

// The choice between the real host and a simulated machine. It is the one place
// that knows both: below it, platform/ and sim/ are peers that know nothing of
// each other, and above it nothing knows which machine it has.

// What a machine that cannot be used throws.
using MachineError = sim::MachineError;

// The environment variable that chooses the machine.
inline constexpr const char* kMachineVariable = "KESTRUNE_MACHINE";
// The name that asks for the real computer, as leaving the variable unset does.
inline constexpr std::string_view kHostMachine = "host";

// The platform the program runs on: the real host when `machine` is null,
// empty or "host", else the built-in machine of that name, else the machine file at that
// path. A simulated machine whose loads follow the host reads them from the real host.
// Throws sim::MachineError when the machine cannot be used.
std::unique_ptr<platform::Platform> selectPlatform(const char* machine);

// The names of the built-in simulated machines, in order.
std::vector<std::string> builtinMachineNames();

// The simulated machine `machine` names, as selectPlatform finds it, on `clock`: a
// machine whose time moves only as fast as its caller says (pictures of ten
// minutes made in a second). Throws sim::MachineError for the real host, whose
// time cannot be told what to do, and when the machine cannot be used.
std::unique_ptr<platform::Platform> selectSimulatedPlatform(const char* machine, std::shared_ptr<sim::Clock> clock);

// How a later start, from any working directory, names the machine `machine`
// chooses: empty for the real host, a built-in name as it is, a machine file's
// path made absolute.
std::string machineForLaterStart(const char* machine);

// The same, for the machine named by KESTRUNE_MACHINE: the program's own, which,
// when simulated, can be changed from outside while it runs (docs/machines.md).
std::unique_ptr<platform::Platform> platformFromEnvironment();

} // namespace kestrune::machine
