#include "tools/ReportResidency.h"

#include "history/HistoryRecording.h"
#include "tools/Report.h"

#include <algorithm>
#include <cstdio>

namespace kestrune::report {

ResidencyReport sampleResidency(PlatformObjects& objects, platform::ProcessorTimesSource* times,
                                std::chrono::milliseconds duration, const SampleClock& nextSample) {
    // Only the residency is wanted: a ring of one tick.
    HistoryRecording recording(*objects.model, times, kResidencyInterval, kResidencyInterval);
    const HistoryRecorder& history = recording.recorder();
    const long long samples = std::max<long long>(duration / kResidencyInterval, 0) + 1;
    std::vector<int> boostMhz(static_cast<std::size_t>(history.coreCount()), 0);
    for (long long s = 0; s < samples; ++s) {
        recording.tick(s == 0 ? std::chrono::nanoseconds(0) : nextSample());
        // A boost state's frequency is not in the P-state list: it is what the core read there.
        for (int c = 0; c < history.coreCount(); ++c) {
            const HistoryReading r = history.at(c, 0).reading;
            if (r.boost) boostMhz[static_cast<std::size_t>(c)] = std::max(boostMhz[static_cast<std::size_t>(c)],
                                                                          r.frequencyMhz);
        }
    }

    ResidencyReport report;
    report.seconds = history.elapsedSeconds();
    report.samples = static_cast<int>(history.ticks());
    for (int c = 0; c < history.coreCount(); ++c) {
        const HistoryCore& core = history.core(c);
        CoreResidency row{core.osIndex, core.node, core.coreInNode, {}};
        for (const HistoryPstate& p : core.pstates) {
            const double seconds = history.residencySeconds(c, p.number);
            row.pstates.push_back({p.number, p.boost && p.frequencyMhz == 0 ? boostMhz[static_cast<std::size_t>(c)]
                                                                             : p.frequencyMhz,
                                   p.boost, seconds, report.seconds > 0 ? seconds / report.seconds : 0.0});
        }
        report.cores.push_back(std::move(row));
    }
    return report;
}

nlohmann::json toJson(const ResidencyReport& report) {
    nlohmann::json cores = nlohmann::json::array();
    for (const CoreResidency& core : report.cores) {
        nlohmann::json pstates = nlohmann::json::array();
        for (const PstateResidency& p : core.pstates) {
            nlohmann::json j = {{"pstate", p.pstate}, {"frequencyMhz", p.frequencyMhz}, {"seconds", p.seconds},
                                {"share", p.share}};
            if (p.boost) j["boost"] = true;
            pstates.push_back(std::move(j));
        }
        cores.push_back({{"osIndex", core.osIndex}, {"node", core.node}, {"coreInNode", core.coreInNode},
                         {"pstates", std::move(pstates)}});
    }
    return {{"machine", report.machine}, {"seconds", report.seconds}, {"samples", report.samples},
            {"intervalMs", kResidencyInterval.count()}, {"cores", std::move(cores)}};
}

std::string toText(const ResidencyReport& report) {
    char line[160];
    std::snprintf(line, sizeof line, "Residency in P-states over %.1f s (%d samples, one every %lld ms) on %s\n",
                  report.seconds, report.samples, static_cast<long long>(kResidencyInterval.count()),
                  printable(report.machine).c_str());
    std::string text = line;
    for (const CoreResidency& core : report.cores) {
        std::snprintf(line, sizeof line, "\nCore %d (node %d, core %d)\n", core.osIndex, core.node, core.coreInNode);
        text += line;
        for (const PstateResidency& p : core.pstates) {
            char name[32];
            std::snprintf(name, sizeof name, p.boost ? "Boost P%d" : "P%d", p.pstate);
            char mhz[32] = "?";
            if (p.frequencyMhz > 0) std::snprintf(mhz, sizeof mhz, "%d", p.frequencyMhz);
            std::snprintf(line, sizeof line, "  %-9s %5s MHz %9.2f s %6.1f %%\n", name, mhz, p.seconds,
                          p.share * 100.0);
            text += line;
        }
    }
    return text;
}

} // namespace kestrune::report
