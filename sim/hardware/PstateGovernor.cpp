#include "sim/hardware/PstateGovernor.h"

#include <algorithm>
#include <cmath>

namespace kestrune::sim {

int PstateGovernor::positionForLoad(double loadPercent, int count) {
    if (count <= 0) return 0;
    // Each state owns an equal share of the load range, the fastest the top share.
    const double idle = 100.0 - std::clamp(loadPercent, 0.0, 100.0);
    const int position = static_cast<int>(std::floor(idle * count / 100.0));
    return std::clamp(position, 0, count - 1);
}

int PstateGovernor::choose(PowerSchemeKind scheme, double loadPercent, int count, int current) {
    if (count <= 0) return 0;
    switch (scheme) {
    case PowerSchemeKind::HighPerformance:
        return 0;
    case PowerSchemeKind::PowerSaver:
        return count - 1;
    case PowerSchemeKind::Balanced:
    case PowerSchemeKind::Other:
        break;
    }
    current = std::clamp(current, 0, count - 1);
    const int faster = positionForLoad(loadPercent - kHysteresisPercent, count);
    if (faster < current) return faster;
    const int slower = positionForLoad(loadPercent + kHysteresisPercent, count);
    if (slower > current) return slower;
    return current;
}

bool PstateGovernor::entersBoost(PowerSchemeKind scheme, double loadPercent) {
    return scheme != PowerSchemeKind::PowerSaver && loadPercent >= kBoostLoadPercent;
}

} // namespace kestrune::sim
