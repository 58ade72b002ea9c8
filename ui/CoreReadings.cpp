#include "ui/CoreReadings.h"

namespace kestrune {

CoreReadings::Changes CoreReadings::full(int frequencyMhz, float volts, int utilizationPercent) {
    Changes changes;
    load_ = utilizationPercent;
    if (frequency_.update(frequencyMhz)) changes.frequencyMhz = frequencyMhz;
    if (voltage_.update(volts)) changes.volts = volts;
    if (utilization_.update(utilizationPercent)) changes.gaugePicture = gaugePicture(utilizationPercent);
    const float savings = powerSavings(frequencyMhz, range_);
    if (savings_.update(savings)) changes.meterPicture = meterPicture(savings);
    return changes;
}

CoreReadings::Changes CoreReadings::compact(int frequencyMhz, float volts, int utilizationPercent) {
    Changes changes;
    load_ = utilizationPercent;
    if (frequency_.update(frequencyMhz)) changes.frequencyMhz = frequencyMhz;
    if (voltage_.update(volts)) changes.volts = volts;
    return changes;
}

} // namespace kestrune
