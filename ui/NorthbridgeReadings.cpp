#include "ui/NorthbridgeReadings.h"

namespace kestrune {

NorthbridgeReadings::Changes NorthbridgeReadings::update(int frequencyMhz, float volts) {
    Changes changes;
    if (!frequencyOnly_ && voltage_.update(volts)) changes.volts = volts;
    if (frequency_.update(frequencyMhz)) changes.frequencyMhz = frequencyMhz;
    return changes;
}

} // namespace kestrune
