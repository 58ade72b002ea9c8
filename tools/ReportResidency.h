#pragma once

#include "cpu/PlatformStartup.h"
#include "platform/ProcessorTimesSource.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::report {

// A core's time in one of its P-states over a sampling run.
struct PstateResidency {
    int pstate = 0;         // the hardware number (boost states first); family 0Fh: the position in the list
    int frequencyMhz = 0;   // 0 for a boost state never seen
    bool boost = false;
    double seconds = 0.0;
    double share = 0.0;     // of the run, 0..1
};

struct CoreResidency {
    int osIndex = 0;
    int node = 0;
    int coreInNode = 0;
    std::vector<PstateResidency> pstates;  // the core's P-states, fastest first
};

struct ResidencyReport {
    std::string machine;
    double seconds = 0.0;  // from the first sample to the last
    int samples = 0;
    std::vector<CoreResidency> cores;
};

inline constexpr std::chrono::milliseconds kResidencyInterval{200};  // the program's refresh

// Waits for the next sample and answers its time (a steady clock's, or a simulated one).
using SampleClock = std::function<std::chrono::nanoseconds()>;

// Samples every core's P-state as the program does, one sample every kResidencyInterval
// for `duration` (the first at the start), and adds up where each core spent the time.
ResidencyReport sampleResidency(PlatformObjects& objects, platform::ProcessorTimesSource* times,
                                std::chrono::milliseconds duration, const SampleClock& nextSample);

nlohmann::json toJson(const ResidencyReport& report);
std::string toText(const ResidencyReport& report);

} // namespace kestrune::report
