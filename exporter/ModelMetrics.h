#pragma once

#include "history/HistoryRecorder.h"

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {

class ProcessorModel;

namespace exporter {

// The processor model's readings as Prometheus metrics. sample() reads the
// hardware (on the exporter's own timer); Collect() answers a scrape from the
// latest sample alone, so a scrape never touches the hardware and always sees
// one whole sample. The two may run on different threads.
//
// Everything that does not change while the program runs (labels, names,
// identities) is worked out once; a sample writes numbers into storage made at
// start, and allocates nothing but the power scheme's name.
class ModelMetrics final : public prometheus::Collectable {
public:
    explicit ModelMetrics(ProcessorModel& model);

    // Reads every core and north bridge; `now` is on a steady clock and drives the residency.
    void sample(std::chrono::nanoseconds now);

    std::vector<prometheus::MetricFamily> Collect() const override;

    std::uint64_t samples() const;

private:
    struct NodeValues {
        double hertz = 0;
        double volts = 0;
        bool hasVoltage = true;
    };
    struct CoreLabels {
        std::string node, core, cpu;
        std::string family, model, stepping, name;
    };

    void readNode(std::size_t index, NodeValues& out);

    static constexpr std::chrono::nanoseconds kSchemeEvery = std::chrono::seconds(1);

    ProcessorModel& model_;
    int family_ = -1;
    std::vector<CoreLabels> coreLabels_;
    std::vector<int> utilization_;        // per core, reused
    std::vector<HistoryReading> reading_;  // being read, outside the lock
    std::vector<NodeValues> nodeReading_;
    std::int64_t schemeReadAt_ = -1;  // nanoseconds on the sampling clock; -1: never

    mutable std::mutex mutex_;
    // Guarded by mutex_: the latest whole sample.
    HistoryRecorder history_;
    std::vector<HistoryReading> cores_;
    std::vector<NodeValues> nodes_;
    std::string scheme_;  // UTF-8; empty when the system has no power schemes
    double sampleSeconds_ = 0;
    std::uint64_t samples_ = 0;
};

} // namespace exporter
} // namespace kestrune
