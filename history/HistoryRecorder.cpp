#include "history/HistoryRecorder.h"

#include "cpu/ProcessorModel.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kestrune {

namespace {

constexpr int kHardwarePstates = 8;  // the status register's P-state field is three bits wide
constexpr std::uint8_t kBoostBit = 0x80;

} // namespace

std::size_t HistoryRecorder::capacityFor(std::chrono::milliseconds window, std::chrono::milliseconds interval) {
    if (interval.count() <= 0 || window.count() <= 0) return 1;
    return static_cast<std::size_t>((window.count() + interval.count() - 1) / interval.count());
}

std::vector<HistoryCore> HistoryRecorder::coresOf(ProcessorModel& model) {
    std::vector<HistoryCore> cores;
    for (const CoreInfo& info : model.topology().cores) {
        HistoryCore core;
        core.info = &info;
        core.osIndex = info.osProcessorIndex;
        core.node = info.node ? info.node->nodeIndex : 0;
        core.coreInNode = info.coreInNode;
        core.numberedByList = model.familyOf(&info) == 0x0F;
        const int boostStates = model.boostStates(core.node);
        // The P-state list names software P-states only; the boost states before them come first.
        for (int n = 0; n < boostStates; ++n) core.pstates.push_back({n, 0, true});
        const std::vector<PstateRecord> list = model.pstateList(&info);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const int number = core.numberedByList ? static_cast<int>(i) : list[i].pstate;
            core.pstates.push_back({number, model.frequencyMhz(&info, list[i]), number < boostStates});
        }
        cores.push_back(std::move(core));
    }
    return cores;
}

HistoryRecorder::HistoryRecorder(std::vector<HistoryCore> cores, std::size_t capacity)
    : cores_(std::move(cores)), capacity_(std::max<std::size_t>(capacity, 1)) {
    for (const HistoryCore& core : cores_) {
        for (const HistoryPstate& p : core.pstates) slotCount_ = std::max(slotCount_, p.number + 1);
        slotCount_ = std::max(slotCount_, static_cast<int>(core.pstates.size()));
    }
    times_.assign(capacity_, 0);
    readings_.assign(capacity_ * cores_.size(), Stored{});
    residency_.assign(static_cast<std::size_t>(slotCount_) * cores_.size(), 0);
    lastPstate_.assign(cores_.size(), 0);
    scratch_.assign(cores_.size(), HistoryReading{});
}

int HistoryRecorder::pstateNumber(const HistoryCore& core, int currentPstate, int frequencyMhz) const {
    if (!core.numberedByList) return currentPstate;
    // Family 0Fh reports only FID and VID; a transition steps through FIDs between two
    // listed states, which count as the nearest of them.
    int best = 0;
    int bestDistance = -1;
    for (std::size_t i = 0; i < core.pstates.size(); ++i) {
        const int distance = std::abs(core.pstates[i].frequencyMhz - frequencyMhz);
        if (bestDistance < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

void HistoryRecorder::record(ProcessorModel& model, std::span<const int> utilization, std::chrono::nanoseconds now) {
    read(model, utilization, scratch_);
    recordReadings(scratch_, now);
}

void HistoryRecorder::read(ProcessorModel& model, std::span<const int> utilization,
                           std::span<HistoryReading> out) const {
    for (std::size_t i = 0; i < cores_.size() && i < out.size(); ++i) {
        const HistoryCore& core = cores_[i];
        HistoryReading& r = out[i];
        const PstateRecord current = model.currentPstate(core.info);
        r.frequencyMhz = model.frequencyMhz(core.info, current);
        r.volts = model.coreVoltage(core.info, current);
        r.loadPercent = i < utilization.size() ? utilization[i] : -1;
        r.pstate = pstateNumber(core, current.pstate, r.frequencyMhz);
        r.boost = !core.numberedByList && current.pstate < model.boostStates(core.node);
    }
}

void HistoryRecorder::recordReadings(std::span<const HistoryReading> readings, std::chrono::nanoseconds now) {
    const std::int64_t time = now.count();
    const std::int64_t elapsed = ticks_ > 0 && time > last_ ? time - last_ : 0;
    for (std::size_t c = 0; c < cores_.size(); ++c) {
        const HistoryReading r = c < readings.size() ? readings[c] : HistoryReading{};
        const int slot = std::clamp(r.pstate, 0, slotCount_ - 1);
        residency_[c * static_cast<std::size_t>(slotCount_) + static_cast<std::size_t>(lastPstate_[c])] += elapsed;
        lastPstate_[c] = slot;
        readings_[c * capacity_ + head_] = Stored{
            r.volts, static_cast<std::uint16_t>(std::clamp(r.frequencyMhz, 0, 0xFFFF)),
            static_cast<std::int8_t>(std::clamp(r.loadPercent, -1, 100)),
            static_cast<std::uint8_t>(slot | (r.boost ? kBoostBit : 0))};
    }
    times_[head_] = time;
    head_ = (head_ + 1) % capacity_;
    size_ = std::min(size_ + 1, capacity_);
    if (ticks_ == 0) first_ = time;
    last_ = ticks_ == 0 ? time : std::max(last_, time);
    ++ticks_;
}

std::size_t HistoryRecorder::slotOf(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("HistoryRecorder: no such tick");
    return (head_ + capacity_ - size_ + i) % capacity_;
}

HistoryPoint HistoryRecorder::at(int core, std::size_t i) const {
    const std::size_t c = static_cast<std::size_t>(core);
    if (core < 0 || c >= cores_.size()) throw std::out_of_range("HistoryRecorder: no such core");
    const std::size_t slot = slotOf(i);
    const Stored& s = readings_[c * capacity_ + slot];
    HistoryPoint p;
    p.time = std::chrono::nanoseconds(times_[slot]);
    p.reading = {s.frequencyMhz, s.volts, s.loadPercent, s.pstateAndBoost & ~kBoostBit,
                 (s.pstateAndBoost & kBoostBit) != 0};
    return p;
}

void HistoryRecorder::series(int core, std::vector<HistoryPoint>& out) const {
    out.clear();
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) out.push_back(at(core, i));
}

int HistoryRecorder::pstateSlots(int core) const {
    if (core < 0 || static_cast<std::size_t>(core) >= cores_.size()) return 0;
    return slotCount_;
}

double HistoryRecorder::residencySeconds(int core, int pstate) const {
    if (pstate < 0 || pstate >= pstateSlots(core)) return 0.0;
    const auto ns = residency_[static_cast<std::size_t>(core) * static_cast<std::size_t>(slotCount_) +
                               static_cast<std::size_t>(pstate)];
    return static_cast<double>(ns) / 1e9;
}

double HistoryRecorder::elapsedSeconds() const {
    return static_cast<double>(last_ - first_) / 1e9;
}

std::size_t HistoryRecorder::memoryBytes() const {
    std::size_t bytes = sizeof *this;
    bytes += times_.capacity() * sizeof(std::int64_t);
    bytes += readings_.capacity() * sizeof(Stored);
    bytes += residency_.capacity() * sizeof(std::int64_t);
    bytes += lastPstate_.capacity() * sizeof(int) + scratch_.capacity() * sizeof(HistoryReading);
    bytes += cores_.capacity() * sizeof(HistoryCore);
    for (const HistoryCore& core : cores_) bytes += core.pstates.capacity() * sizeof(HistoryPstate);
    return bytes;
}

} // namespace kestrune
