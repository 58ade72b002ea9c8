#include "machine/MachineSelection.h"
#include "sim/machine/BuiltinMachines.h"
#include "tools/Report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

using namespace kestrune;

namespace {

using report::kExitMachineError;
using report::kExitOk;
using report::kExitUsage;

constexpr const char* kUsage =
    "Usage: kestrune-report [--json] [--interval MS]\n"
    "       kestrune-report --list-machines\n"
    "       kestrune-report --help\n"
    "\n"
    "Starts the processor model on the machine KESTRUNE_MACHINE names (unset: this\n"
    "computer) and prints what ORV Kestrune would show: topology, identity, P-state\n"
    "lists, current operating points, north bridges, load, power schemes and the\n"
    "start-up's diagnostics.\n"
    "\n"
    "  --json           print JSON instead of a table\n"
    "  --interval MS    measure the load over MS milliseconds (0-10000, default 250)\n"
    "  --list-machines  list the built-in machines, one name a line\n"
    "  --help           print this text\n"
    "\n"
    "Exit codes: 0 success, 1 the program would not start on this machine,\n"
    "2 the machine cannot be used, 64 wrong arguments.\n";

} // namespace

int main(int argc, char** argv) {
    bool json = false;
    long intervalMs = 250;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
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
        } else if (arg == "--list-machines") {
            for (const std::string& name : sim::builtinMachineNames()) std::printf("%s\n", name.c_str());
            return kExitOk;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else {
            std::fprintf(stderr, "kestrune-report: unknown argument \"%s\"\n\n%s", report::printable(arg).c_str(),
                         kUsage);
            return kExitUsage;
        }
    }

    const char* variable = std::getenv(machine::kMachineVariable);
    const std::string machineName = variable && *variable ? variable : std::string(machine::kHostMachine);
    std::unique_ptr<platform::Platform> os;
    try {
        os = machine::selectPlatform(variable);
    } catch (const sim::MachineError& e) {
        std::fprintf(stderr, "kestrune-report: %s\n", report::printable(e.what()).c_str());
        return kExitMachineError;
    }

    const report::Outcome outcome = report::startAndCollect(*os, machineName, std::chrono::milliseconds(intervalMs));
    if (outcome.exitCode != kExitOk) {
        // What the start-up printed, then what it would have told the user.
        for (const std::string& line : outcome.errorLines) {
            std::fprintf(stderr, "kestrune-report: %s\n", report::printable(line).c_str());
        }
        return outcome.exitCode;
    }
    if (json) {
        std::printf("%s\n", report::toJson(outcome.report).dump(2).c_str());
    } else {
        std::fputs(report::toText(outcome.report).c_str(), stdout);
    }
    return kExitOk;
}
