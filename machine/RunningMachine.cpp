#include "machine/RunningMachine.h"

#include "sim/os/SimControlFile.h"

#include <chrono>

namespace kestrune::machine {

std::string runningMachinesFolder() {
    return sim::controlFolder();
}

std::vector<pid_t> runningMachines(const std::string& folder) {
    return sim::runningMachines(folder);
}

std::optional<RunningMachine> reachRunningMachine(const std::string& folder, pid_t pid, std::string& error) {
    const auto text = sim::readControlFile(sim::statePath(folder, pid), error);
    if (text && !sim::processExists(pid)) {
        error = "it has ended";
        return std::nullopt;
    }
    const auto state = text ? sim::parseControlState(*text, error) : std::nullopt;
    if (!state) return std::nullopt;
    return RunningMachine{pid, state->processors, state->schemes, state->active};
}

bool changeRunningMachine(const std::string& folder, const RunningMachine& machine, const MachineChange& change,
                          std::string& error) {
    const std::string path = sim::controlPath(folder, machine.pid);
    sim::ControlRequest request;
    std::string unread;
    if (const auto old = sim::readControlFile(path, unread)) {
        if (auto parsed = sim::parseControlRequest(*old, machine.processors, unread)) request = std::move(*parsed);
    }
    if (change.scheme) {
        request.scheme = *change.scheme;
        // Tells this request from the one before: the machine makes a scheme active once per serial.
        request.schemeSerial = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    }
    if (change.load) request.loads[change.load->first] = change.load->second;
    return sim::writeFileAtomically(path, sim::controlRequestJson(request), error);
}

} // namespace kestrune::machine
