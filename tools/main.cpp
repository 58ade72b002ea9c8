#include "cpu/CoreIdentity.h"
#include "cpu/PlatformStartup.h"
#include "cpu/ProgramTexts.h"
#include "hw/HardwareAccessError.h"
#include "sim/BuiltinMachines.h"
#include "sim/Machine.h"
#include "sim/MachineSelection.h"
#include "tools/OutputCapture.h"
#include "tools/Report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

using namespace kestrune;

namespace {

// Exit codes, also listed in docs/report.md.
constexpr int kExitOk = 0;
constexpr int kExitStartupFailed = 1;
constexpr int kExitMachineError = 2;
constexpr int kExitUsage = 64;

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

// The start-up's messages to the user become lines on standard error.
class ReportMessages final : public UserMessages {
public:
    void critical(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

} // namespace

int main(int argc, char** argv) {
    bool json = false;
    long intervalMs = 250;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--interval" && i + 1 < argc) {
            char* end = nullptr;
            intervalMs = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || intervalMs < 0 || intervalMs > 10000) {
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
            std::fprintf(stderr, "kestrune-report: unknown argument \"%s\"\n\n%s", arg.c_str(), kUsage);
            return kExitUsage;
        }
    }

    const char* variable = std::getenv(sim::kMachineVariable);
    const std::string machine = variable && *variable ? variable : std::string(sim::kHostMachine);
    std::unique_ptr<platform::Platform> os;
    try {
        os = sim::selectPlatform(variable);
    } catch (const sim::MachineError& e) {
        std::fprintf(stderr, "kestrune-report: %s\n", e.what());
        return kExitMachineError;
    }

    if (!isProcessorSupported(*os)) {
        std::fprintf(stderr, "kestrune-report: %s\n", kUnsupportedProcessorText);
        return kExitStartupFailed;
    }

    PlatformObjects objects;
    ReportMessages messages;
    std::vector<std::string> diagnostics;
    bool started = false;
    std::string error;
    {
        report::OutputCapture capture;
        try {
            started = initialisePlatform(*os, messages, objects);
        } catch (const HardwareAccessError& e) {
            error = e.what();
        }
        if (!started) teardownPlatform(objects);
        diagnostics = capture.finish();
    }
    if (!started) {
        for (const std::string& line : diagnostics) std::fprintf(stderr, "%s\n", line.c_str());
        for (const std::string& text : messages.shown) std::fprintf(stderr, "kestrune-report: %s\n", text.c_str());
        if (!error.empty()) std::fprintf(stderr, "kestrune-report: %s\n", error.c_str());
        return kExitStartupFailed;
    }

    report::MachineReport result = report::collect(machine, objects, std::chrono::milliseconds(intervalMs));
    result.diagnostics = std::move(diagnostics);
    if (json) {
        std::printf("%s\n", report::toJson(result).dump(2).c_str());
    } else {
        std::fputs(report::toText(result).c_str(), stdout);
    }
    return kExitOk;
}
