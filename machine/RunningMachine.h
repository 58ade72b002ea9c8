#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::machine {

// A simulated machine that another copy of the program runs, reached from outside
// through the files it keeps in the user's runtime folder (docs/machines.md,
// "Changing a running machine").
struct RunningMachine {
    pid_t pid = 0;
    int processors = 0;
    std::vector<std::string> schemes;
    std::string active;
};

// The folder of those files; empty when XDG_RUNTIME_DIR is unset or not an
// absolute path, and then no running machine can be reached.
std::string runningMachinesFolder();

// The process ids of the copies that run a simulated machine, in ascending order.
std::vector<pid_t> runningMachines(const std::string& folder);

// What the copy of process `pid` tells of its machine; null, with `error` set,
// when it cannot be reached (it has ended, or its state cannot be read).
std::optional<RunningMachine> reachRunningMachine(const std::string& folder, pid_t pid, std::string& error);

// A change to ask of a running machine.
struct MachineChange {
    std::optional<std::string> scheme;              // a power scheme to make active, once
    std::optional<std::pair<int, double>> load;     // a processor's OS index and its load in percent
};

// Adds `change` to what was asked of the machine before and it has not read yet
// (an unreadable request is started afresh), and replaces the request whole.
// False, with `error` set, when it cannot be written.
bool changeRunningMachine(const std::string& folder, const RunningMachine& machine, const MachineChange& change,
                          std::string& error);

} // namespace kestrune::machine
