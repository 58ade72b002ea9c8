#pragma once

#include "cpu/PlatformStartup.h"
#include "cpu/PstateRecord.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::report {

// A P-state or operating point with what the model decodes of it.
struct DecodedRecord {
    PstateRecord record;
    int frequencyMhz = 0;
    float voltage = 0.0f;
    bool boost = false;  // a boost state: its hardware P-state number is below the node's boost states
};

struct CoreReport {
    int osIndex = 0;
    int apicId = 0;
    int node = 0;
    int coreInNode = 0;
    int family = -1;
    int model = 0;
    int stepping = 0;
    int revisionIndex = -1;
    std::string brand;
    std::vector<DecodedRecord> pstates;
    DecodedRecord current;
    int utilization = -1;
};

struct NodeReport {
    int index = 0;
    int coreCount = 0;
    int frequencyMhz = 0;
    float voltage = 0.0f;
    bool f3xA0Bit8 = false;
    int boostStates = 0;
};

struct MachineReport {
    std::string machine;
    int processorFamily = -1;
    bool allCoresVisible = true;
    std::vector<NodeReport> nodes;
    std::vector<CoreReport> cores;
    std::vector<std::string> powerSchemes;  // UTF-8
    std::string activePowerScheme;
    std::vector<std::string> diagnostics;   // what start-up printed, in order
};

// Reads everything the display would show from the objects start-up built. The
// utilization covers `interval`, which the call waits for.
MachineReport collect(const std::string& machine, PlatformObjects& objects, std::chrono::milliseconds interval);

// Exit codes of the tool, also listed in docs/report.md.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartupFailed = 1;
inline constexpr int kExitMachineError = 2;
inline constexpr int kExitUsage = 64;

// What a run of the report on one machine came to.
struct Outcome {
    int exitCode = kExitOk;
    MachineReport report;                 // when exitCode is kExitOk
    std::vector<std::string> errorLines;  // otherwise: what to tell the user, in order
};

// Runs the program's start-up on `os` as the program would (the processor test,
// then the machine's objects), keeping what it prints as the report's diagnostics, and
// collects the report. A failed start-up is torn down and reported.
Outcome startAndCollect(platform::Platform& os, const std::string& machine, std::chrono::milliseconds interval);
// The same start-up, then `work` on the started machine instead of collect (it may fill the
// outcome's report); the report's machine and diagnostics are the start-up's.
Outcome startAndRun(platform::Platform& os, const std::string& machine,
                    const std::function<void(PlatformObjects&, Outcome&)>& work);

nlohmann::json toJson(const MachineReport& report);
// Text for a terminal: valid UTF-8, with control characters written as \xNN or
// \uNNNN so that nothing from firmware or a file can steer the terminal.
std::string printable(std::string_view text);

std::string toText(const MachineReport& report);

} // namespace kestrune::report
