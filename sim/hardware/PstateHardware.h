#pragma once

#include "sim/hardware/Clock.h"
#include "sim/machine/Machine.h"
#include "sim/hardware/SimHardware.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrune::sim {

// The P-state registers of every processor and the governor that moves each
// processor between its P-states.
//
// Families 10h and up: the definition MSRs C001_0064h + n are plain stored
// registers. A write to the P-state control C001_0062h (LOW 2:0) or the
// operating-point control C001_0070h asks for a new operating point; the
// status registers C001_0063h (the P-state number) and C001_0071h (FID 5:0,
// DID 8:6, VID 15:9, P-state 18:16, NB DID 22, NB VID 31:25) show it from the
// `transitionDelayReads`-th status reading after the write on (the first when
// the delay is 0 or 1). The status registers and C001_0061h (current limit in
// LOW 2:0, highest P-state in 6:4) are read-only.
//
// Family 10h with boost states: the definitions hold the boost states first.
// C001_0061h to C001_0063h count software P-states (hardware number minus the
// boost states; a boost state shows as software P0 in C001_0063h), while the
// definitions and C001_0071h count hardware P-states.
//
// Family 0Fh: C001_0042h (LOW: current FID 5:0, start FID 13:8, max FID 21:16;
// HIGH: current VID 5:0, start VID 13:8, max VID 21:16) is read-only; the
// tools driver's transition request moves its current FID and VID.
//
// The governor acts on ticks of the machine's clock (`periodMs` apart, counted
// from machine start). It is evaluated when a status register is read or a
// control register written, for every tick that has passed since (at most
// kMaxTicksPerUpdate of them), so that nothing changes while the clock stands
// still. At each tick it takes the processor's load and the active power
// scheme (PstateGovernor) and sets the operating point to the chosen enabled
// P-state (family 0Fh: to one of the machine's listed states) at once,
// replacing whatever the program asked for. Where it chooses software P0 under
// full load and the node's F4x15Ch says boost is enabled, it takes the fastest
// enabled boost state instead. A processor whose CPUID says it cannot change
// P-states has no governor.
class PstateHardware {
public:
    // Load of a processor (OS index) in percent at a clock time.
    using LoadSource = std::function<double(int processor, std::int64_t time)>;
    using SchemeSource = std::function<PowerSchemeKind()>;

    static constexpr int kMaxTicksPerUpdate = 64;

    // Registers its MSR handlers with `hardware`; the MSRs a processor's
    // description gives raw ("msrs") keep their values as start values.
    PstateHardware(SimHardware& hardware, const MachineDescription& machine, Clock& clock, LoadSource load,
                   SchemeSource scheme);

    PstateHardware(const PstateHardware&) = delete;
    PstateHardware& operator=(const PstateHardware&) = delete;

private:
    struct Pending {
        std::uint32_t low = 0;
        int readsLeft = 0;
    };
    struct Core {
        int family = 0;     // 0: no P-state hardware
        int node = 0;
        int boost = 0;      // boost states before software P0
        PstateDescription description;
        bool governed = false;
        std::int64_t period = 1;   // clock units per tick
        std::int64_t lastTick = 0;
        std::uint32_t statusLow = 0;  // families 10h and up: LOW of C001_0071h
        std::optional<Pending> pending;
    };

    bool modern(int processor) const;
    bool family0F(int processor) const;
    void setUpCore(int processor, const ProcessorDescription& p);
    void registerHandlers();

    // Runs the governor for every tick up to now.
    void update(int processor);
    void tick(int processor, std::int64_t time);
    void tickModern(int processor, double load, PowerSchemeKind scheme);
    void tick0F(int processor, double load, PowerSchemeKind scheme);

    std::uint32_t definitionLow(int processor, int pstate) const;
    bool definitionEnabled(int processor, int pstate) const;
    std::uint32_t operatingPointOf(int processor, int pstate) const;
    int highestPstate(int processor) const;
    // Software P-state number of hardware P-state `hardware` (boost states count as P0).
    int softwareOf(int processor, int hardware) const;
    // F4x15Ch bits 1:0 of the processor's node: whether it may enter its boost states.
    bool boostEnabled(int processor) const;
    void request(int processor, std::uint32_t low);
    // A status reading: counts down a pending request.
    void statusRead(int processor);

    SimHardware& hardware_;
    Clock& clock_;
    LoadSource load_;
    SchemeSource scheme_;
    std::vector<Core> cores_;  // by OS index
};

} // namespace kestrune::sim
