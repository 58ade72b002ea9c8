#pragma once

#include "sim/machine/Machine.h"

namespace kestrune::sim {

// How a simulated processor chooses its P-state: positions 0 .. count - 1 of
// the states it may use, 0 the fastest. High performance keeps the fastest,
// power saver the slowest; otherwise the busier the processor, the faster the
// state, and a state is left only when the load lies clearly outside its share
// of the range (by kHysteresisPercent), so that a load near a boundary does not
// make it flap.
class PstateGovernor {
public:
    static constexpr double kHysteresisPercent = 5.0;

    // The position to move to from `current` at `loadPercent` (0..100).
    static int choose(PowerSchemeKind scheme, double loadPercent, int count, int current);

    // The position a load calls for without hysteresis.
    static int positionForLoad(double loadPercent, int count);

    // A processor in its fastest state leaves it for a boost state (where it has
    // one and may use it) when this busy: fully, give or take the hysteresis.
    static constexpr double kBoostLoadPercent = 100.0 - kHysteresisPercent;
    // Whether a processor that chose its fastest state boosts; never to save power.
    static bool entersBoost(PowerSchemeKind scheme, double loadPercent);
};

} // namespace kestrune::sim
