#include "machine/MachineSelection.h"
#include "machine/RunningMachine.h"
#include "tools/Report.h"
#include "tools/ReportResidency.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kestrune;

namespace {

using report::kExitMachineError;
using report::kExitOk;
using report::kExitUsage;

constexpr const char* kUsage =
    "Usage: kestrune-report [--json] [--interval MS]\n"
    "       kestrune-report [--json] --residency SECONDS\n"
    "       kestrune-report --list-machines\n"
    "       kestrune-report [--pid PID] --show-scheme | --set-scheme NAME | --set-load CORE PERCENT\n"
    "       kestrune-report --help | --version\n"
    "\n"
    "Starts the processor model on the machine KESTRUNE_MACHINE names (unset: this\n"
    "computer) and prints what ORV Kestrune would show: topology, identity, P-state\n"
    "lists, current operating points, north bridges, load, power schemes and the\n"
    "start-up's diagnostics.\n"
    "\n"
    "  --json           print JSON instead of a table\n"
    "  --interval MS    measure the load over MS milliseconds (0-10000, default 250)\n"
    "  --residency SECONDS  instead, sample every core's P-state five times a second\n"
    "                   for SECONDS (1-3600) and print the time each spent in each\n"
    "                   P-state\n"
    "  --list-machines  list the built-in machines, one name a line\n"
    "\n"
    "A simulated machine the program runs on can be changed from outside:\n"
    "  --show-scheme    print its active power scheme\n"
    "  --set-scheme NAME  make the power scheme NAME active, as its control panel would\n"
    "  --set-load CORE PERCENT  make the processor with OS index CORE that busy (0-100)\n"
    "  --pid PID        the copy of the program to address (default: the one running)\n"
    "  --help           print this text\n"
    "  --version        print the version\n"
    "\n"
    "Exit codes: 0 success, 1 the program would not start on this machine,\n"
    "2 the machine cannot be used (or no running one can be addressed), 64 wrong arguments.\n";

// Digits only, at most `maxDigits` of them.
std::optional<long> wholeNumber(const char* value, std::size_t maxDigits) {
    const std::size_t digits = std::strspn(value, "0123456789");
    if (digits == 0 || digits > maxDigits || value[digits] != '\0') return std::nullopt;
    return std::strtol(value, nullptr, 10);
}

// What the commands that change a running simulated machine want of it.
struct ControlCommand {
    bool show = false;
    std::optional<std::string> scheme;
    std::optional<std::pair<long, long>> load;  // processor, percent
    long pid = 0;                               // 0: the one running copy
};

int controlRunningMachine(const ControlCommand& command) {
    const std::string folder = machine::runningMachinesFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "kestrune-report: XDG_RUNTIME_DIR is not set, so no running machine can be reached\n");
        return kExitMachineError;
    }
    pid_t pid = static_cast<pid_t>(command.pid);
    if (pid == 0) {
        const std::vector<pid_t> running = machine::runningMachines(folder);
        if (running.size() != 1) {
            std::string pids;
            for (const pid_t p : running) pids += " " + std::to_string(p);
            std::fprintf(stderr, running.empty() ? "kestrune-report: no simulated machine runs (nothing in %s)\n"
                                                 : "kestrune-report: several simulated machines run; choose one "
                                                   "with --pid:%s\n",
                         running.empty() ? folder.c_str() : pids.c_str());
            return kExitMachineError;
        }
        pid = running.front();
    }
    std::string error;
    const std::optional<machine::RunningMachine> state = machine::reachRunningMachine(folder, pid, error);
    if (!state) {
        std::fprintf(stderr, "kestrune-report: no simulated machine of process %ld can be reached: %s\n",
                     static_cast<long>(pid), error.c_str());
        return kExitMachineError;
    }
    if (command.show) {
        std::printf("%s\n", report::printable(state->active).c_str());
        return kExitOk;
    }

    machine::MachineChange change;
    if (command.scheme) {
        if (std::find(state->schemes.begin(), state->schemes.end(), *command.scheme) == state->schemes.end()) {
            std::string known;
            for (const auto& n : state->schemes) known += (known.empty() ? "\"" : ", \"") + n + "\"";
            std::fprintf(stderr, "kestrune-report: the machine has no power scheme \"%s\" (it has %s)\n",
                         report::printable(*command.scheme).c_str(),
                         known.empty() ? "none" : report::printable(known).c_str());
            return kExitMachineError;
        }
        change.scheme = *command.scheme;
    }
    if (command.load) {
        if (command.load->first >= state->processors) {
            std::fprintf(stderr, "kestrune-report: the machine has processors 0 to %d\n", state->processors - 1);
            return kExitUsage;
        }
        change.load = std::make_pair(static_cast<int>(command.load->first), static_cast<double>(command.load->second));
    }
    if (!machine::changeRunningMachine(folder, *state, change, error)) {
        std::fprintf(stderr, "kestrune-report: %s\n", error.c_str());
        return kExitMachineError;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    bool json = false;
    long intervalMs = 250;
    bool intervalGiven = false;
    long residencySeconds = 0;
    ControlCommand control;
    int controlCommands = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--show-scheme") {
            control.show = true;
            ++controlCommands;
        } else if (arg == "--set-scheme") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "kestrune-report: --set-scheme takes the name of a power scheme\n");
                return kExitUsage;
            }
            control.scheme = argv[++i];
            ++controlCommands;
        } else if (arg == "--set-load") {
            const auto core = wholeNumber(i + 1 < argc ? argv[i + 1] : "", 2);
            const auto percent = wholeNumber(i + 2 < argc ? argv[i + 2] : "", 3);
            if (!core || !percent || *percent > 100) {
                std::fprintf(stderr, "kestrune-report: --set-load takes a processor (its OS index) and a load (0-100)\n");
                return kExitUsage;
            }
            i += 2;
            control.load = std::make_pair(*core, *percent);
            ++controlCommands;
        } else if (arg == "--pid") {
            const auto pid = wholeNumber(i + 1 < argc ? argv[++i] : "", 10);
            if (!pid || *pid <= 0 || *pid > INT32_MAX) {
                std::fprintf(stderr, "kestrune-report: --pid takes a process id\n");
                return kExitUsage;
            }
            control.pid = *pid;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--interval") {
            // Digits only: strtol alone would take "" as 0 and skip leading blanks and signs.
            const char* value = i + 1 < argc ? argv[++i] : "";
            const std::size_t digits = std::strspn(value, "0123456789");
            intervalMs = digits > 0 && digits <= 5 && value[digits] == '\0' ? std::strtol(value, nullptr, 10) : -1;
            if (intervalMs < 0 || intervalMs > 10000) {
                std::fprintf(stderr, "kestrune-report: --interval takes 0 to 10000 milliseconds\n");
                return kExitUsage;
            }
            intervalGiven = true;
        } else if (arg == "--residency") {
            const auto seconds = wholeNumber(i + 1 < argc ? argv[++i] : "", 4);
            if (!seconds || *seconds < 1 || *seconds > 3600) {
                std::fprintf(stderr, "kestrune-report: --residency takes 1 to 3600 seconds\n");
                return kExitUsage;
            }
            residencySeconds = *seconds;
        } else if (arg == "--list-machines") {
            for (const std::string& name : machine::builtinMachineNames()) std::printf("%s\n", name.c_str());
            return kExitOk;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("kestrune-report %s\n", KESTRUNE_VERSION);
            return kExitOk;
        } else {
            std::fprintf(stderr, "kestrune-report: unknown argument \"%s\"; kestrune-report --help lists the options\n",
                         report::printable(arg).c_str());
            return kExitUsage;
        }
    }

    if (controlCommands > 1 || (control.pid != 0 && controlCommands == 0)) {
        std::fprintf(stderr, "kestrune-report: give one of --show-scheme, --set-scheme and --set-load%s\n",
                     control.pid != 0 ? " with --pid" : "");
        return kExitUsage;
    }
    if (controlCommands == 1) return controlRunningMachine(control);
    if (residencySeconds > 0 && intervalGiven) {
        std::fprintf(stderr, "kestrune-report: --residency samples on its own; leave out --interval\n\n%s", kUsage);
        return kExitUsage;
    }

    const char* variable = std::getenv(machine::kMachineVariable);
    const std::string machineName = variable && *variable ? variable : std::string(machine::kHostMachine);
    std::unique_ptr<platform::Platform> os;
    try {
        os = machine::selectPlatform(variable);
    } catch (const machine::MachineError& e) {
        std::fprintf(stderr, "kestrune-report: %s\n", report::printable(e.what()).c_str());
        return kExitMachineError;
    }

    report::ResidencyReport residency;
    const report::Outcome outcome =
        residencySeconds == 0
            ? report::startAndCollect(*os, machineName, std::chrono::milliseconds(intervalMs))
            : report::startAndRun(*os, machineName, [&](PlatformObjects& objects, report::Outcome&) {
                  // Samples at fixed times from the start, so that a late wake-up does not shift the rest.
                  const auto start = std::chrono::steady_clock::now();
                  long long sample = 0;
                  residency = report::sampleResidency(objects, os.get(), std::chrono::seconds(residencySeconds), [&] {
                      std::this_thread::sleep_until(start + ++sample * report::kResidencyInterval);
                      return std::chrono::steady_clock::now() - start;
                  });
                  residency.machine = machineName;
              });
    if (outcome.exitCode != kExitOk) {
        // What the start-up printed, then what it would have told the user.
        for (const std::string& line : outcome.errorLines) {
            std::fprintf(stderr, "kestrune-report: %s\n", report::printable(line).c_str());
        }
        return outcome.exitCode;
    }
    if (residencySeconds > 0) {
        const std::string text = json ? report::toJson(residency).dump(2) + "\n" : report::toText(residency);
        std::fputs(text.c_str(), stdout);
    } else if (json) {
        std::printf("%s\n", report::toJson(outcome.report).dump(2).c_str());
    } else {
        std::fputs(report::toText(outcome.report).c_str(), stdout);
    }
    return kExitOk;
}
