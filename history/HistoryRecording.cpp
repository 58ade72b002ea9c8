#include "history/HistoryRecording.h"

#include <algorithm>

namespace kestrune {

namespace {

// More processors than any machine the program knows of; the times read are bounded by it.
constexpr std::size_t kMaxTimes = 256;

} // namespace

HistoryRecording::HistoryRecording(ProcessorModel& model, platform::ProcessorTimesSource* times,
                                   std::chrono::milliseconds interval, std::chrono::milliseconds window)
    : model_(model), times_(times),
      recorder_(HistoryRecorder::coresOf(model), HistoryRecorder::capacityFor(window, interval)) {
    loads_.assign(static_cast<std::size_t>(recorder_.coreCount()), -1);
    now_.reserve(kMaxTimes);
    before_.reserve(kMaxTimes);
    // The first tick's loads then cover the time since the start.
    readLoads();
}

void HistoryRecording::readLoads() {
    std::fill(loads_.begin(), loads_.end(), -1);
    if (!times_ || !times_->processorTimes(now_)) {
        haveBefore_ = false;
        return;
    }
    if (now_.size() > kMaxTimes) now_.resize(kMaxTimes);
    if (haveBefore_) {
        for (int c = 0; c < recorder_.coreCount(); ++c) {
            const auto os = static_cast<std::size_t>(recorder_.core(c).osIndex);
            if (os >= now_.size() || os >= before_.size()) continue;
            const std::int64_t total = (now_[os].kernel + now_[os].user) - (before_[os].kernel + before_[os].user);
            const std::int64_t idle = now_[os].idle - before_[os].idle;
            // No time passed, or the counters went backwards: the load is not known for this tick.
            if (total <= 0 || idle < 0) continue;
            // As the panels count it: whole percent idle, truncated, and the rest busy.
            loads_[static_cast<std::size_t>(c)] = static_cast<int>(std::clamp<std::int64_t>(100 - idle * 100 / total,
                                                                                            0, 100));
        }
    }
    // Swapping keeps both buffers' storage: no allocation once both have grown to the machine's size.
    std::swap(now_, before_);
    haveBefore_ = true;
}

void HistoryRecording::tick(std::chrono::nanoseconds now) {
    readLoads();
    recorder_.record(model_, loads_, now);
}

} // namespace kestrune
