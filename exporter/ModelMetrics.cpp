#include "exporter/ModelMetrics.h"

#include "cpu/ProcessorModel.h"
#include "platform/TextConversion.h"

#include <prometheus/client_metric.h>

#include <cmath>

namespace kestrune::exporter {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Text from the processor or the system as valid UTF-8 (malformed bytes become U+FFFD);
// the exposition format escapes what else a label value needs.
std::string validUtf8(std::string_view text) {
    return platform::utf16ToUtf8(platform::utf8ToUtf16(text));
}

MetricFamily family(const char* name, const char* help, MetricType type) {
    MetricFamily f;
    f.name = name;
    f.help = help;
    f.type = type;
    return f;
}

ClientMetric gauge(std::vector<ClientMetric::Label> labels, double value) {
    ClientMetric m;
    m.label = std::move(labels);
    m.gauge.value = value;
    return m;
}

const char* flag(bool value) { return value ? "true" : "false"; }

// Voltage codes step by 6.25 mV at the finest, so five decimals hold every one
// exactly, without the float's tail (1.325f is 1.32500004...).
double volts(float value) {
    return std::round(static_cast<double>(value) * 1e5) / 1e5;
}

} // namespace

ModelMetrics::ModelMetrics(ProcessorModel& model)
    : model_(model), family_(model.processorFamily()), history_(HistoryRecorder::coresOf(model), 1) {
    // The recorder keeps a single tick: the exporter wants its residency, not its series.
    const auto& cores = model.topology().cores;
    for (const CoreInfo& core : cores) {
        CoreLabels l;
        l.node = std::to_string(core.node ? core.node->nodeIndex : 0);
        l.core = std::to_string(core.coreInNode);
        l.cpu = std::to_string(core.osProcessorIndex);
        if (const CoreIdentity* id = model.identity(&core)) {
            l.family = std::to_string(id->family());
            l.model = std::to_string(id->model());
            l.stepping = std::to_string(id->stepping());
        }
        l.name = validUtf8(model.brandString(&core).value_or(""));
        coreLabels_.push_back(std::move(l));
    }
    utilization_.assign(cores.size(), -1);
    reading_.assign(cores.size(), HistoryReading{});
    cores_ = reading_;
    nodeReading_.assign(model.topology().nodes.size(), NodeValues{});
    nodes_ = nodeReading_;
}

void ModelMetrics::readNode(std::size_t index, NodeValues& out) {
    // As the north-bridge panel reads it: from the node's first core.
    const int node = model_.topology().nodes[index].nodeIndex;
    const CoreInfo* first = model_.findCore(model_.coreAt(node, 0));
    if (family_ == 0x10) {
        const PstateRecord record = model_.currentPstate(first);
        out.hertz = model_.nbFrequencyMhz(record) * 1e6;
        out.volts = volts(model_.nbVoltage(record));
        // With F3xA0 bit 8 set the north bridge has no voltage of its own.
        out.hasVoltage = !model_.nodeF3xA0Bit8(node);
    } else if (family_ == 0x11) {
        out.hertz = model_.memClockMhz(first) * 1e6;
        out.volts = volts(model_.nbVoltageOfCore(first));
        out.hasVoltage = true;
    }
}

void ModelMetrics::sample(std::chrono::nanoseconds now) {
    const auto started = std::chrono::steady_clock::now();
    const auto& cores = model_.topology().cores;
    for (std::size_t i = 0; i < cores.size(); ++i) utilization_[i] = model_.utilization(&cores[i]);
    for (std::size_t i = 0; i < nodeReading_.size(); ++i) readNode(i, nodeReading_[i]);
    // The recorder numbers the P-states as the History window does; reading needs no lock.
    history_.read(model_, utilization_, reading_);
    // The active scheme costs as much to read as all the cores of a small machine (the
    // scheme tool, or a file per processor on the host) and seldom changes: once a second
    // is as often as the window looks.
    std::string scheme;
    const bool readScheme = schemeReadAt_ < 0 || now.count() - schemeReadAt_ >= kSchemeEvery.count() ||
                            now.count() < schemeReadAt_;
    if (readScheme) {
        if (PowerSchemeControl* schemes = model_.powerSchemes()) {
            scheme = platform::utf16ToUtf8(schemes->activeSchemeName());
        }
        schemeReadAt_ = now.count();
    }

    std::lock_guard lock(mutex_);
    history_.recordReadings(reading_, now);
    cores_.swap(reading_);
    nodes_.swap(nodeReading_);
    if (readScheme && scheme != scheme_) scheme_ = std::move(scheme);
    ++samples_;
    sampleSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::uint64_t ModelMetrics::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::vector<MetricFamily> ModelMetrics::Collect() const {
    std::lock_guard lock(mutex_);
    std::vector<MetricFamily> out;
    if (samples_ == 0) return out;

    auto where = [&](std::size_t i) {
        const CoreLabels& l = coreLabels_[i];
        return std::vector<ClientMetric::Label>{{"node", l.node}, {"core", l.core}, {"cpu", l.cpu}};
    };
    MetricFamily frequency = family("kestrune_core_frequency_hertz", "The core's clock frequency.", MetricType::Gauge);
    MetricFamily voltage = family("kestrune_core_voltage_volts", "The core's supply voltage.", MetricType::Gauge);
    MetricFamily pstate = family("kestrune_core_pstate",
                                 "The core's hardware P-state number, boost states first (family 0Fh: its position "
                                 "in the P-state list); boost=\"true\" in a boost state.",
                                 MetricType::Gauge);
    MetricFamily load = family("kestrune_core_utilization_ratio",
                               "The share of the last sampling interval the core was busy.", MetricType::Gauge);
    MetricFamily residency = family("kestrune_core_pstate_seconds_total",
                                    "Seconds the core spent in each P-state since the exporter started.",
                                    MetricType::Counter);
    MetricFamily states = family("kestrune_core_pstate_frequency_hertz",
                                 "The clock frequency of each P-state the core's list holds (boost states, which "
                                 "it does not hold, have none).",
                                 MetricType::Gauge);
    MetricFamily info = family("kestrune_processor_info", "The core's processor: CPUID family, model, stepping and "
                               "name string.", MetricType::Gauge);
    for (std::size_t i = 0; i < cores_.size(); ++i) {
        const HistoryReading& c = cores_[i];
        frequency.metric.push_back(gauge(where(i), c.frequencyMhz * 1e6));
        voltage.metric.push_back(gauge(where(i), volts(c.volts)));
        auto labels = where(i);
        labels.push_back({"boost", flag(c.boost)});
        pstate.metric.push_back(gauge(std::move(labels), c.pstate));
        // A core whose load the system cannot tell has no value rather than a made-up one.
        if (c.loadPercent >= 0) load.metric.push_back(gauge(where(i), c.loadPercent / 100.0));

        const HistoryCore& core = history_.core(static_cast<int>(i));
        for (const HistoryPstate& p : core.pstates) {
            ClientMetric m;
            m.label = where(i);
            m.label.push_back({"pstate", std::to_string(p.number)});
            m.label.push_back({"boost", flag(p.boost)});
            m.counter.value = history_.residencySeconds(static_cast<int>(i), p.number);
            if (p.frequencyMhz > 0) states.metric.push_back(gauge(m.label, p.frequencyMhz * 1e6));
            residency.metric.push_back(std::move(m));
        }

        const CoreLabels& l = coreLabels_[i];
        labels = where(i);
        labels.insert(labels.end(), {{"family", l.family}, {"model", l.model}, {"stepping", l.stepping},
                                     {"name", l.name}});
        info.metric.push_back(gauge(std::move(labels), 1));
    }
    for (MetricFamily* f : {&frequency, &voltage, &pstate, &load, &residency, &states, &info}) {
        out.push_back(std::move(*f));
    }

    // Family 0Fh has no north-bridge readings to show.
    if (family_ == 0x10 || family_ == 0x11) {
        MetricFamily nbFrequency = family("kestrune_northbridge_frequency_hertz",
                                          "The node's north-bridge clock (family 11h: its memory clock).",
                                          MetricType::Gauge);
        MetricFamily nbVoltage = family("kestrune_northbridge_voltage_volts", "The node's north-bridge voltage.",
                                        MetricType::Gauge);
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            const std::vector<ClientMetric::Label> node{
                {"node", std::to_string(model_.topology().nodes[n].nodeIndex)}};
            nbFrequency.metric.push_back(gauge(node, nodes_[n].hertz));
            if (nodes_[n].hasVoltage) {
                nbVoltage.metric.push_back(gauge(node, nodes_[n].volts));
            }
        }
        out.push_back(std::move(nbFrequency));
        if (!nbVoltage.metric.empty()) out.push_back(std::move(nbVoltage));
    }

    if (!scheme_.empty()) {
        MetricFamily scheme = family("kestrune_power_scheme_info", "The system's active power scheme.",
                                     MetricType::Gauge);
        scheme.metric.push_back(gauge({{"scheme", validUtf8(scheme_)}}, 1));
        out.push_back(std::move(scheme));
    }

    MetricFamily duration = family("kestrune_exporter_sample_duration_seconds",
                                   "How long the latest reading of the processors took.", MetricType::Gauge);
    duration.metric.push_back(gauge({}, sampleSeconds_));
    out.push_back(std::move(duration));
    MetricFamily count = family("kestrune_exporter_samples_total", "Readings of the processors since start.",
                                MetricType::Counter);
    ClientMetric samples;
    samples.counter.value = static_cast<double>(samples_);
    count.metric.push_back(std::move(samples));
    out.push_back(std::move(count));
    return out;
}

} // namespace kestrune::exporter
