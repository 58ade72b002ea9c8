#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrune {

class ProcessorModel;
struct CoreInfo;

// What one core showed at one tick.
struct HistoryReading {
    int frequencyMhz = 0;
    float volts = 0.0f;
    int loadPercent = -1;  // -1: the operating system could not tell
    // The hardware P-state number (boost states first); on family 0Fh, which has
    // no P-state numbers, the position in the core's P-state list.
    int pstate = 0;
    bool boost = false;
    bool operator==(const HistoryReading&) const = default;
};

struct HistoryPoint {
    std::chrono::nanoseconds time{0};
    HistoryReading reading;
};

// A P-state a core can be in.
struct HistoryPstate {
    int number = 0;
    int frequencyMhz = 0;  // 0 for a boost state, which the P-state list leaves out
    bool boost = false;
};

// A core as the recorder keeps it: where it is and the P-states it can be in.
struct HistoryCore {
    const CoreInfo* info = nullptr;  // what the model knows it by; null for cores described by hand
    int osIndex = 0;
    int node = 0;
    int coreInNode = 0;
    // Family 0Fh: a reading's P-state is its position in `pstates`, found by frequency.
    bool numberedByList = false;
    std::vector<HistoryPstate> pstates;  // by number, fastest first
};

// Every core's recent readings and its residency in each P-state.
//
// The readings of the last `capacity` ticks are kept in one ring, allocated
// once: recording a tick writes eight bytes per core and a time, and allocates
// nothing. Ten minutes at 5 Hz (3000 ticks) of 48 cores take 1.13 MiB.
//
// Residency is the time each core spent in each P-state since the first tick:
// the interval between two ticks counts for the P-state the earlier one read,
// since that is where the core was known to be when it began. The times are
// the caller's (a steady clock, or a manual one in tests and simulations); a
// tick earlier than the one before it is kept in the series but adds no time.
//
// Not thread-safe: a recorder read from another thread than the one that
// records needs the caller's lock.
class HistoryRecorder {
public:
    static constexpr std::chrono::minutes kDefaultWindow{10};

    // Ticks that cover `window` at one tick every `interval` (at least one).
    static std::size_t capacityFor(std::chrono::milliseconds window, std::chrono::milliseconds interval);

    // The model's cores in APIC order, with their P-state lists as they stand now
    // and the boost states of their nodes.
    static std::vector<HistoryCore> coresOf(ProcessorModel& model);

    HistoryRecorder(std::vector<HistoryCore> cores, std::size_t capacity);

    // Reads each core's operating point from the model (which must be the one
    // `coresOf` was given) and records it with its load from `utilization`, one
    // value per core in the recorder's order; a missing value counts as unknown.
    void record(ProcessorModel& model, std::span<const int> utilization, std::chrono::nanoseconds now);
    // record() in two steps, for a caller that reads the hardware outside its lock:
    // the readings (one per core, `out` as long as coreCount()), then recordReadings.
    void read(ProcessorModel& model, std::span<const int> utilization, std::span<HistoryReading> out) const;
    // Records readings made elsewhere, one per core in the recorder's order (missing
    // ones count as a core that reads nothing). A P-state number outside
    // 0..pstateSlots-1 is counted in the nearest slot.
    void recordReadings(std::span<const HistoryReading> readings, std::chrono::nanoseconds now);

    int coreCount() const { return static_cast<int>(cores_.size()); }
    const HistoryCore& core(int index) const { return cores_.at(static_cast<std::size_t>(index)); }
    std::size_t capacity() const { return capacity_; }
    // Ticks held now: up to the capacity.
    std::size_t size() const { return size_; }
    // Ticks recorded since start, including those the ring has let go.
    std::uint64_t ticks() const { return ticks_; }

    // The `i`-th held tick of a core, 0 the oldest.
    HistoryPoint at(int core, std::size_t i) const;
    // Every held tick of a core, oldest first, into `out` (replacing what it held).
    void series(int core, std::vector<HistoryPoint>& out) const;

    // P-state numbers 0 .. pstateSlots-1 have a residency; at least 8, the hardware's count.
    int pstateSlots(int core) const;
    double residencySeconds(int core, int pstate) const;
    // From the first tick to the last; every core's residencies add up to it.
    double elapsedSeconds() const;

    // What the recorder holds, in bytes, for the memory figure.
    std::size_t memoryBytes() const;

private:
    // One reading as the ring keeps it.
    struct Stored {
        float volts;
        std::uint16_t frequencyMhz;
        std::int8_t loadPercent;
        std::uint8_t pstateAndBoost;  // bit 7: boost
    };
    static_assert(sizeof(Stored) == 8);

    std::size_t slotOf(std::size_t i) const;
    int pstateNumber(const HistoryCore& core, int currentPstate, int frequencyMhz) const;

    std::vector<HistoryCore> cores_;
    std::size_t capacity_;
    std::vector<std::int64_t> times_;   // per tick, nanoseconds
    std::vector<Stored> readings_;      // capacity_ per core, core after core
    std::vector<std::int64_t> residency_;  // nanoseconds, slotCount_ per core
    std::vector<int> lastPstate_;       // per core: the previous tick's slot
    std::vector<HistoryReading> scratch_;  // record()'s readings, reused
    int slotCount_ = 8;
    std::size_t head_ = 0;  // where the next tick goes
    std::size_t size_ = 0;
    std::uint64_t ticks_ = 0;
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
};

} // namespace kestrune
