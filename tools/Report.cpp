#include "tools/Report.h"

#include "cpu/CoreIdentity.h"
#include "cpu/ProgramTexts.h"
#include "hw/HardwareAccessError.h"
#include "platform/TextConversion.h"
#include "tools/OutputCapture.h"

#include <cstdio>
#include <sstream>
#include <thread>

namespace kestrune::report {

namespace {

DecodedRecord decode(ProcessorModel& model, const CoreInfo* core, const PstateRecord& record) {
    const int boostStates = model.boostStates(core->node ? core->node->nodeIndex : 0);
    return {record, model.frequencyMhz(core, record), model.coreVoltage(core, record), record.pstate < boostStates};
}

std::string volts(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
    return text;
}

std::string hex(std::uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*Xh", digits, v);
    return text;
}

nlohmann::json recordJson(const DecodedRecord& d) {
    const PstateRecord& r = d.record;
    nlohmann::json j = {{"pstate", r.pstate},
            {"fid", r.fid},
            {"did", r.did},
            {"vid", r.vid},
            {"nbDid", r.nbDid},
            {"nbVid", r.nbVid},
            {"frequencyMhz", d.frequencyMhz},
            {"voltage", std::stod(volts(d.voltage))},
            {"powerMw", r.powerMw},
            {"latencyUs", r.latencyUs},
            {"busMasterLatencyUs", r.busMasterLatencyUs},
            {"acpiControl", r.acpiControl},
            {"acpiStatus", r.acpiStatus}};
    // Only where there is one, so that a report of a processor without boost states reads as it always did.
    if (d.boost) j["boost"] = true;
    return j;
}

// Text from outside the program (CPUID, firmware, file names) as valid UTF-8:
// malformed bytes become U+FFFD, so every writer can take it.
std::string fromOutside(std::string_view text) {
    return platform::utf16ToUtf8(platform::utf8ToUtf16(text));
}

// The start-up's messages to the user become lines on standard error.
class ReportMessages final : public UserMessages {
public:
    void critical(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// A message to the user of several lines (one per core of a desktop part) stays as many lines.
void appendLines(std::vector<std::string>& lines, std::string_view text) {
    std::size_t begin = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', begin)) {
        lines.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    lines.emplace_back(text.substr(begin));
}

} // namespace

Outcome startAndCollect(platform::Platform& os, const std::string& machine, std::chrono::milliseconds interval) {
    return startAndRun(os, machine, [&](PlatformObjects& objects, Outcome& outcome) {
        outcome.report = collect(machine, objects, interval);
    });
}

Outcome startAndRun(platform::Platform& os, const std::string& machine,
                    const std::function<void(PlatformObjects&, Outcome&)>& work) {
    Outcome outcome;
    if (!isProcessorSupported(os)) {
        outcome.exitCode = kExitStartupFailed;
        appendLines(outcome.errorLines, kUnsupportedProcessorText);
        return outcome;
    }

    PlatformObjects objects;
    ReportMessages messages;
    std::vector<std::string> diagnostics;
    bool started = false;
    std::string error;
    {
        OutputCapture capture;
        try {
            started = initialisePlatform(os, messages, objects);
        } catch (const HardwareAccessError& e) {
            error = e.what();
        }
        if (!started) teardownPlatform(objects);
        diagnostics = capture.finish();
    }
    for (std::string& line : diagnostics) line = fromOutside(line);
    if (!started) {
        outcome.exitCode = kExitStartupFailed;
        outcome.errorLines = std::move(diagnostics);
        for (const std::string& text : messages.shown) appendLines(outcome.errorLines, text);
        if (!error.empty()) outcome.errorLines.push_back(fromOutside(error));
        return outcome;
    }
    work(objects, outcome);
    outcome.report.machine = fromOutside(machine);
    outcome.report.diagnostics = std::move(diagnostics);
    return outcome;
}

MachineReport collect(const std::string& machine, PlatformObjects& objects, std::chrono::milliseconds interval) {
    MachineReport report;
    report.machine = fromOutside(machine);
    ProcessorModel& model = *objects.model;
    const ProcessorTopology& topology = model.topology();
    report.processorFamily = model.processorFamily();
    report.allCoresVisible = topology.allCoresVisible;

    // Restart every core's interval now, so all of them cover the same wait.
    for (const CoreInfo& core : topology.cores) model.utilization(&core);
    std::this_thread::sleep_for(interval);

    for (const CoreInfo& core : topology.cores) {
        CoreReport c;
        c.osIndex = core.osProcessorIndex;
        c.apicId = core.apicId;
        c.node = core.node ? core.node->nodeIndex : 0;
        c.coreInNode = core.coreInNode;
        c.utilization = model.utilization(&core);
        if (const CoreIdentity* id = model.identity(&core)) {
            c.family = id->family();
            c.model = id->model();
            c.stepping = id->stepping();
            c.revisionIndex = id->revisionIndex();
        }
        c.brand = fromOutside(model.brandString(&core).value_or(""));
        for (const PstateRecord& r : model.pstateList(&core)) c.pstates.push_back(decode(model, &core, r));
        c.current = decode(model, &core, model.currentPstate(&core));
        report.cores.push_back(std::move(c));
    }

    for (const NodeInfo& node : topology.nodes) {
        NodeReport n;
        n.index = node.nodeIndex;
        n.coreCount = node.coreCount;
        // As the north-bridge panel reads it: from the node's first core.
        const CoreInfo* first = model.findCore(model.coreAt(node.nodeIndex, 0));
        if (model.processorFamily() == 0x10) {
            const PstateRecord record = model.currentPstate(first);
            n.frequencyMhz = model.nbFrequencyMhz(record);
            n.voltage = model.nbVoltage(record);
        } else if (model.processorFamily() == 0x11) {
            n.voltage = model.nbVoltageOfCore(first);
            n.frequencyMhz = model.memClockMhz(first);
        }
        n.f3xA0Bit8 = model.nodeF3xA0Bit8(node.nodeIndex);
        n.boostStates = model.boostStates(node.nodeIndex);
        report.nodes.push_back(n);
    }

    if (PowerSchemeControl* schemes = model.powerSchemes()) {
        for (const auto& name : schemes->listSchemes()) {
            report.powerSchemes.push_back(platform::utf16ToUtf8(name));
        }
        report.activePowerScheme = platform::utf16ToUtf8(schemes->activeSchemeName());
    }
    return report;
}

nlohmann::json toJson(const MachineReport& report) {
    nlohmann::json j;
    j["machine"] = report.machine;
    j["processorFamily"] = report.processorFamily;
    j["allCoresVisible"] = report.allCoresVisible;
    j["nodes"] = nlohmann::json::array();
    for (const NodeReport& n : report.nodes) {
        nlohmann::json node = {{"index", n.index},
                               {"coreCount", n.coreCount},
                               {"northBridge",
                                {{"frequencyMhz", n.frequencyMhz},
                                 {"voltage", std::stod(volts(n.voltage))},
                                 {"f3xA0Bit8", n.f3xA0Bit8}}}};
        if (n.boostStates > 0) node["boostStates"] = n.boostStates;
        j["nodes"].push_back(std::move(node));
    }
    j["cores"] = nlohmann::json::array();
    for (const CoreReport& c : report.cores) {
        nlohmann::json core = {{"osIndex", c.osIndex},     {"apicId", c.apicId},         {"node", c.node},
                               {"coreInNode", c.coreInNode}, {"family", c.family},         {"model", c.model},
                               {"stepping", c.stepping},   {"revisionIndex", c.revisionIndex}, {"brand", c.brand},
                               {"utilization", c.utilization}};
        core["pstates"] = nlohmann::json::array();
        for (const DecodedRecord& d : c.pstates) core["pstates"].push_back(recordJson(d));
        core["current"] = recordJson(c.current);
        j["cores"].push_back(std::move(core));
    }
    j["powerSchemes"] = {{"schemes", report.powerSchemes}, {"active", report.activePowerScheme}};
    j["diagnostics"] = report.diagnostics;
    return j;
}

std::string printable(std::string_view text) {
    return platform::printableText(text);
}

std::string toText(const MachineReport& report) {
    std::ostringstream out;
    out << "Machine: " << printable(report.machine) << "\n";
    out << "Processor family: " << hex(static_cast<std::uint32_t>(report.processorFamily), 2) << " ("
        << report.cores.size() << (report.cores.size() == 1 ? " core" : " cores") << " in " << report.nodes.size()
        << (report.nodes.size() == 1 ? " node" : " nodes")
        << (report.allCoresVisible ? "" : "; the operating system does not show every core") << ")\n";

    for (const NodeReport& n : report.nodes) {
        out << "\nNode " << n.index << " (" << n.coreCount << (n.coreCount == 1 ? " core" : " cores");
        if (n.boostStates > 0) {
            out << ", " << n.boostStates << (n.boostStates == 1 ? " boost state" : " boost states")
                << " before software P0";
        }
        out << ")\n";
        if (report.processorFamily >= 0x10) {
            out << "  North bridge: " << (n.frequencyMhz ? std::to_string(n.frequencyMhz) + " MHz" : "-");
            // As the north-bridge panel does: with F3xA0 bit 8 set there is no voltage of its own to show.
            if (report.processorFamily == 0x10 && n.f3xA0Bit8) {
                out << " (F3xA0 bit 8 set: no north-bridge voltage)\n";
            } else {
                out << ", " << volts(n.voltage) << " V\n";
            }
        }
        for (const CoreReport& c : report.cores) {
            if (c.node != n.index) continue;
            out << "  Core " << c.coreInNode << ": OS processor " << c.osIndex << ", APIC id " << c.apicId << "\n";
            out << "    " << (c.brand.empty() ? "(no name string)" : "\"" + printable(c.brand) + "\"") << "\n";
            out << "    family " << hex(static_cast<std::uint32_t>(c.family), 2) << ", model "
                << hex(static_cast<std::uint32_t>(c.model), 2) << ", stepping " << c.stepping << ", revision index "
                << c.revisionIndex << "\n";
            out << "    now: " << c.current.frequencyMhz << " MHz, " << volts(c.current.voltage) << " V (P-state "
                << int{c.current.record.pstate} << (c.current.boost ? ", boost" : "") << ", FID "
                << hex(c.current.record.fid, 2) << ", DID "
                << int{c.current.record.did} << ", VID " << hex(c.current.record.vid, 2) << "), load "
                << (c.utilization < 0 ? std::string("unknown") : std::to_string(c.utilization) + " %") << "\n";
            if (c.pstates.empty()) {
                out << "    P-states: none\n";
                continue;
            }
            out << "    P-states:  P  FID DID VID NBDID NBVID      MHz  Voltage   Power mW  Lat us  BM us   Control    Status\n";
            for (const DecodedRecord& d : c.pstates) {
                const PstateRecord& r = d.record;
                char line[256];
                std::snprintf(line, sizeof line,
                              "               %u  %02Xh  %u  %02Xh   %u    %02Xh  %6d  %7s  %9u  %6u  %5u  %08Xh %08Xh", r.pstate,
                              r.fid, r.did, r.vid, r.nbDid, r.nbVid, d.frequencyMhz, volts(d.voltage).c_str(), r.powerMw,
                              r.latencyUs, r.busMasterLatencyUs, r.acpiControl, r.acpiStatus);
                out << line << (d.boost ? "  boost\n" : "\n");
            }
        }
    }

    out << "\nPower schemes:";
    if (report.powerSchemes.empty()) out << " none";
    out << "\n";
    for (const std::string& name : report.powerSchemes) {
        out << "  " << (name == report.activePowerScheme ? "* " : "  ") << printable(name) << "\n";
    }

    out << "\nStart-up diagnostics:";
    if (report.diagnostics.empty()) out << " none";
    out << "\n";
    for (const std::string& line : report.diagnostics) out << "  " << printable(line) << "\n";
    return out.str();
}

} // namespace kestrune::report
