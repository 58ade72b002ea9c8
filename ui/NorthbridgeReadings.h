#pragma once

#include "ui/LastValue.h"

#include <optional>

namespace kestrune {

// What a north-bridge panel last showed. When the node's north bridge has no
// voltage of its own (frequency only), the voltage is never looked at again.
class NorthbridgeReadings {
public:
    struct Changes {
        std::optional<float> volts;
        std::optional<int> frequencyMhz;  // 0 shows as an empty text
    };

    explicit NorthbridgeReadings(bool frequencyOnly) : frequencyOnly_(frequencyOnly) {}

    Changes update(int frequencyMhz, float volts);

    bool frequencyOnly() const { return frequencyOnly_; }
    int frequencyMhz() const { return frequency_.value(); }
    float volts() const { return voltage_.value(); }

private:
    LastValue<int> frequency_{-1};
    LastValue<float> voltage_{-1.0f};
    bool frequencyOnly_;
};

} // namespace kestrune
