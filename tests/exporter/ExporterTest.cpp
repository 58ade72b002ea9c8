#include "exporter/ExporterOptions.h"
#include "exporter/ModelMetrics.h"
#include "exporter/RequestFilter.h"

#include "cpu/PlatformStartup.h"
#include "platform/TextConversion.h"
#include "SimTestSupport.h"

#include <prometheus/text_serializer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using exporter::Command;
using exporter::Options;
using prometheus::MetricFamily;
using std::chrono::milliseconds;
using Labels = std::map<std::string, std::string>;

TEST(ExporterArguments, ParsesWhatTheUsageSays) {
    struct Row {
        std::vector<const char*> args;
        std::string address;  // of the options; empty when the command is another
        int port = 0;
        int intervalMs = 0;
        std::string error;  // the start of the usage line
    };
    const Row rows[] = {
        {{}, "127.0.0.1", exporter::kDefaultPort, 200, ""},
        {{"--listen", "0.0.0.0:9999", "--interval", "1000"}, "0.0.0.0", 9999, 1000, ""},
        {{"--listen", "[::1]:0"}, "[::1]", 0, 200, ""},
        {{"--listen", "[fe80::1%eth0]:80"}, "", 0, 0, "--listen takes a numeric address"},
        {{"--listen", "localhost:9100"}, "", 0, 0, "--listen takes a numeric address"},
        {{"--listen", "::1:9100"}, "", 0, 0, "--listen takes a numeric address"},
        {{"--listen", "127.0.0.1"}, "", 0, 0, "--listen takes ADDRESS:PORT"},
        {{"--listen", "127.0.0.1:65536"}, "", 0, 0, "--listen takes a port"},
        {{"--listen", "127.0.0.1:-1"}, "", 0, 0, "--listen takes a port"},
        {{"--listen", "127.0.0.1: 80"}, "", 0, 0, "--listen takes a port"},
        {{"--listen"}, "", 0, 0, "--listen takes ADDRESS:PORT"},
        {{"--interval", "19"}, "", 0, 0, "--interval takes 20 to 60000"},
        {{"--interval", "60001"}, "", 0, 0, "--interval takes 20 to 60000"},
        {{"--interval", "+200"}, "", 0, 0, "--interval takes 20 to 60000"},
        {{"--interval", ""}, "", 0, 0, "--interval takes 20 to 60000"},
        {{"--interval"}, "", 0, 0, "--interval takes 20 to 60000"},
        {{"--verbose"}, "", 0, 0, "unknown argument \"--verbose\""},
        {{"--interval", "500", "extra"}, "", 0, 0, "unknown argument \"extra\""},
    };
    for (const Row& row : rows) {
        const Command command = exporter::parseArguments(row.args);
        std::string what;
        for (const char* a : row.args) what += std::string(a) + " ";
        SCOPED_TRACE(what);
        if (row.error.empty()) {
            const auto* options = std::get_if<Options>(&command);
            ASSERT_NE(options, nullptr);
            EXPECT_EQ(options->address, row.address);
            EXPECT_EQ(options->port, row.port);
            EXPECT_EQ(options->interval, milliseconds(row.intervalMs));
        } else {
            const auto* usage = std::get_if<exporter::UsageError>(&command);
            ASSERT_NE(usage, nullptr);
            EXPECT_TRUE(usage->message.starts_with(row.error)) << usage->message;
        }
    }
    // --help and --version win wherever they stand, even after a wrong argument's value.
    const std::vector<const char*> help{"--interval", "500", "--help"};
    EXPECT_TRUE(std::holds_alternative<exporter::ShowHelp>(exporter::parseArguments(help)));
    const std::vector<const char*> version{"--version", "--bogus"};
    EXPECT_TRUE(std::holds_alternative<exporter::ShowVersion>(exporter::parseArguments(version)));
}

TEST(ExporterRequests, OnlyGetOfTheMetricsPathGoesThrough) {
    struct Row {
        const char* method;
        const char* path;
        int status;
    };
    const Row rows[] = {
        {"GET", "/metrics", 0},        {"GET", "/metricsx", 404}, {"GET", "/metrics/", 404},
        {"GET", "/metrics/x", 404},    {"GET", "/Metrics", 404},  {"GET", "/", 404},
        {"GET", "", 404},              {"GET", nullptr, 400},     {"POST", "/metrics", 405},
        {"HEAD", "/metrics", 405},     {"get", "/metrics", 405},  {"DELETE", "/metrics", 405},
        {"POST", "/elsewhere", 404},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(exporter::refusal(row.method, row.path), row.status)
            << row.method << " " << (row.path ? row.path : "(none)");
    }
}

// A simulated machine on a clock that moves only when told, with the exporter's
// metrics over its model.
struct ExportedMachine {
    std::shared_ptr<sim::ManualClock> clock;
    std::unique_ptr<sim::SimPlatform> sim;
    PlatformObjects objects;
    std::unique_ptr<exporter::ModelMetrics> metrics;

    static ExportedMachine builtin(const std::string& name) {
        auto clock = std::make_shared<sim::ManualClock>();
        return ExportedMachine(clock, test::simBuiltin(name, clock));
    }

    ExportedMachine(std::shared_ptr<sim::ManualClock> manualClock, std::unique_ptr<sim::SimPlatform> platform)
        : clock(std::move(manualClock)), sim(std::move(platform)) {
        struct Silent final : UserMessages {
            void critical(const std::string& text) override { throw std::runtime_error(text); }
        } messages;
        if (!initialisePlatform(*sim, messages, objects)) throw std::runtime_error("start-up failed");
        metrics = std::make_unique<exporter::ModelMetrics>(*objects.model);
    }

    // One sample after `ms` of simulated time.
    void sampleAfter(int ms) {
        clock->advance(static_cast<std::int64_t>(ms) * 10'000);
        metrics->sample(std::chrono::nanoseconds(clock->now() * 100));
    }
};

const MetricFamily* findFamily(const std::vector<MetricFamily>& families, const std::string& name) {
    for (const MetricFamily& f : families) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// The value of the one series of `name` whose labels include `labels`.
std::optional<double> valueOf(const std::vector<MetricFamily>& families, const std::string& name,
                              const Labels& labels) {
    const MetricFamily* f = findFamily(families, name);
    if (!f) return std::nullopt;
    std::optional<double> found;
    for (const auto& m : f->metric) {
        Labels have;
        for (const auto& l : m.label) have[l.name] = l.value;
        bool match = true;
        for (const auto& [k, v] : labels) match = match && have.count(k) && have[k] == v;
        if (!match) continue;
        if (found) throw std::logic_error("more than one series of " + name);
        found = f->type == prometheus::MetricType::Counter ? m.counter.value : m.gauge.value;
    }
    return found;
}

TEST(ExporterMetrics, EachCoreAsTheModelReadsIt) {
    for (const char* name : {"orv-f0f-dual", "orv-f10-quad", "orv-f10-server", "orv-f10-boost", "orv-f11-dual"}) {
        SCOPED_TRACE(name);
        ExportedMachine m = ExportedMachine::builtin(name);
        EXPECT_TRUE(m.metrics->Collect().empty()) << "nothing before the first sample";
        m.sampleAfter(0);
        for (int i = 0; i < 10; ++i) m.sampleAfter(200);
        const auto families = m.metrics->Collect();
        ProcessorModel& model = *m.objects.model;

        for (const CoreInfo& core : model.topology().cores) {
            const Labels where{{"node", std::to_string(core.node->nodeIndex)},
                               {"core", std::to_string(core.coreInNode)},
                               {"cpu", std::to_string(core.osProcessorIndex)}};
            SCOPED_TRACE("cpu " + where.at("cpu"));
            // The clock stands still, so the model reads now what the sample read.
            const PstateRecord current = model.currentPstate(&core);
            EXPECT_EQ(valueOf(families, "kestrune_core_frequency_hertz", where),
                      model.frequencyMhz(&core, current) * 1e6);
            EXPECT_NEAR(*valueOf(families, "kestrune_core_voltage_volts", where), model.coreVoltage(&core, current),
                        1e-6);
            const double pstate = *valueOf(families, "kestrune_core_pstate", where);
            const double ratio = *valueOf(families, "kestrune_core_utilization_ratio", where);
            EXPECT_GE(ratio, 0.0);
            EXPECT_LE(ratio, 1.0);

            // Residency: every state of the core's list has a counter; together they
            // hold the two simulated seconds, and the current state's boost mark agrees.
            double total = 0.0;
            const MetricFamily* residency = findFamily(families, "kestrune_core_pstate_seconds_total");
            ASSERT_NE(residency, nullptr);
            int states = 0;
            for (const auto& metric : residency->metric) {
                Labels have;
                for (const auto& l : metric.label) have[l.name] = l.value;
                if (have["cpu"] != where.at("cpu")) continue;
                ++states;
                total += metric.counter.value;
                if (std::stod(have["pstate"]) == pstate) {
                    EXPECT_EQ(valueOf(families, "kestrune_core_pstate", {{"cpu", where.at("cpu")},
                                                                         {"boost", have["boost"]}}),
                              pstate);
                }
            }
            EXPECT_GE(states, static_cast<int>(model.pstateList(&core).size()));
            // The list's frequencies, the slowest last (so that a rule can tell the lowest state).
            const std::vector<PstateRecord> list = model.pstateList(&core);
            for (std::size_t n = 0; n < list.size(); ++n) {
                const std::string number = model.processorFamily() == 0x0F ? std::to_string(n)
                                                                           : std::to_string(list[n].pstate);
                EXPECT_EQ(valueOf(families, "kestrune_core_pstate_frequency_hertz",
                                  {{"cpu", where.at("cpu")}, {"pstate", number}}),
                          model.frequencyMhz(&core, list[n]) * 1e6)
                    << "P" << number;
            }
            EXPECT_NEAR(total, 2.0, 1e-9);

            const CoreIdentity* id = model.identity(&core);
            ASSERT_NE(id, nullptr);
            Labels info = where;
            info["family"] = std::to_string(id->family());
            info["model"] = std::to_string(id->model());
            info["stepping"] = std::to_string(id->stepping());
            info["name"] = model.brandString(&core).value_or("");
            EXPECT_EQ(valueOf(families, "kestrune_processor_info", info), 1.0);
        }

        const int family = model.processorFamily();
        EXPECT_EQ(findFamily(families, "kestrune_northbridge_frequency_hertz") != nullptr, family >= 0x10);
        for (const NodeInfo& node : model.topology().nodes) {
            if (family < 0x10) break;
            const auto hz = valueOf(families, "kestrune_northbridge_frequency_hertz",
                                    {{"node", std::to_string(node.nodeIndex)}});
            ASSERT_TRUE(hz);
            EXPECT_GT(*hz, 1e8);
            EXPECT_GT(*valueOf(families, "kestrune_northbridge_voltage_volts",
                               {{"node", std::to_string(node.nodeIndex)}}), 0.5);
        }
        ASSERT_NE(model.powerSchemes(), nullptr);
        const std::string scheme = platform::utf16ToUtf8(model.powerSchemes()->activeSchemeName());
        EXPECT_EQ(valueOf(families, "kestrune_power_scheme_info", {{"scheme", scheme}}), 1.0);
        EXPECT_EQ(valueOf(families, "kestrune_exporter_samples_total", {}), 11.0);
        EXPECT_GE(*valueOf(families, "kestrune_exporter_sample_duration_seconds", {}), 0.0);
    }
}

TEST(ExporterMetrics, TheBoostStateIsMarkedAndCounted) {
    ExportedMachine m = ExportedMachine::builtin("orv-f10-boost");
    m.sampleAfter(0);
    for (int i = 0; i < 5; ++i) m.sampleAfter(200);
    const auto families = m.metrics->Collect();
    // Core 0 is fully busy: it starts in software P0 (hardware 1) and is in the boost
    // state, hardware 0, from the governor's first tick on. The first interval counts
    // for the state the core was in when it began.
    EXPECT_EQ(valueOf(families, "kestrune_core_pstate", {{"cpu", "0"}, {"boost", "true"}}), 0.0);
    EXPECT_EQ(valueOf(families, "kestrune_core_frequency_hertz", {{"cpu", "0"}}), 3.6e9);
    const auto residency = [&](const char* pstate, const char* boost) {
        return *valueOf(families, "kestrune_core_pstate_seconds_total",
                        {{"cpu", "0"}, {"pstate", pstate}, {"boost", boost}});
    };
    EXPECT_NEAR(residency("0", "true"), 0.8, 1e-9);
    EXPECT_NEAR(residency("1", "false"), 0.2, 1e-9);
    EXPECT_EQ(residency("2", "false"), 0.0);
}

TEST(ExporterMetrics, AScrapeSeesOneWholeSample) {
    // Scrapes on one thread while the samples go on on another: in every answer the
    // residency of every core adds up to the samples counted in the same answer.
    ExportedMachine m = ExportedMachine::builtin("orv-f10-server");
    m.sampleAfter(0);
    std::atomic<bool> done = false;
    std::thread sampler([&] {
        for (int i = 0; i < 2000; ++i) m.sampleAfter(200);
        done = true;
    });
    std::string problem;
    do {
        const auto families = m.metrics->Collect();
        const double samples = *valueOf(families, "kestrune_exporter_samples_total", {});
        std::map<std::string, double> sums;
        for (const auto& metric : findFamily(families, "kestrune_core_pstate_seconds_total")->metric) {
            for (const auto& l : metric.label) {
                if (l.name == "cpu") sums[l.value] += metric.counter.value;
            }
        }
        for (const auto& [cpu, sum] : sums) {
            if (std::abs(sum - (samples - 1) * 0.2) > 1e-6) {
                problem = "cpu " + cpu + ": " + std::to_string(sum) + " s after " + std::to_string(samples) + " samples";
            }
        }
    } while (!done && problem.empty());
    sampler.join();
    EXPECT_EQ(problem, "");
    EXPECT_EQ(m.metrics->samples(), 2001u);
}

TEST(ExporterMetrics, TextFromTheProcessorIsEscapedInTheExposition) {
    // A name string with what the text format must escape: a quote, a backslash, a line break.
    auto clock = std::make_shared<sim::ManualClock>();
    ExportedMachine m(clock, test::simFromJson(R"({"cpu": {"brand": "Quad \"X\" \\ 9\nnext"}, "nodes": [{"cores": 1}],
                                            "processors": [{"os": 0, "apic": 0, "node": 0}]})", clock));
    m.sampleAfter(0);
    const std::string text = prometheus::TextSerializer().Serialize(m.metrics->Collect());
    EXPECT_NE(text.find(R"(name="Quad \"X\" \\ 9\nnext")"), std::string::npos) << text;
    // Every line is a comment or one sample: nothing the name held broke a line open.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("# ") || line.starts_with("kestrune_")) << line;
        start = end == std::string::npos ? text.size() : end + 1;
    }
}

} // namespace
} // namespace kestrune
