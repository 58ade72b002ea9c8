#pragma once

#include "history/HistoryRecorder.h"
#include "platform/ProcessorTimesSource.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace kestrune {

class ProcessorModel;

// What the program records while it runs: every core's operating point and load
// at each tick into a HistoryRecorder covering the last ten minutes.
//
// The load comes from the operating system's processor times, read once a tick
// for all cores into a reading of its own. The panels' shared sample
// (ProcessorModel::sampleProcessorTimes) is neither taken nor read here: its
// samplers measure "since the previous call", and a second caller would halve
// their intervals.
// Nothing is allocated after construction.
class HistoryRecording {
public:
    // `times` may be null: the loads are then unknown. Both must outlive the recording.
    HistoryRecording(ProcessorModel& model, platform::ProcessorTimesSource* times, std::chrono::milliseconds interval,
                     std::chrono::milliseconds window = HistoryRecorder::kDefaultWindow);

    // One tick at `now` (a steady clock's time, or a simulated one).
    void tick(std::chrono::nanoseconds now);

    const HistoryRecorder& recorder() const { return recorder_; }

private:
    void readLoads();

    ProcessorModel& model_;
    platform::ProcessorTimesSource* times_;
    HistoryRecorder recorder_;
    std::vector<int> loads_;                       // per core in the recorder's order; -1 unknown
    std::vector<platform::ProcessorTimes> now_;    // reused
    std::vector<platform::ProcessorTimes> before_; // the previous read, per OS index
    bool haveBefore_ = false;
};

} // namespace kestrune
