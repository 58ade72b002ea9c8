#pragma once

#include "ui/LastValue.h"
#include "ui/PanelValues.h"

#include <optional>

namespace kestrune {

// What a core panel last showed, and what a new reading changes of it. The
// sentinels (-1 and -1.0) are values no reading has, so the first reading
// changes everything.
class CoreReadings {
public:
    // What to set on the panel; each member is present only when it changed.
    struct Changes {
        std::optional<int> frequencyMhz;
        std::optional<float> volts;
        std::optional<int> gaugePicture;  // u_N
        std::optional<int> meterPicture;  // pm_k
    };

    // The full panel: frequency, voltage, gauge and meter, in that order. A
    // utilization or savings without a picture is still kept as the last value,
    // so the gauge and meter stay as they were while the node average uses it.
    Changes full(int frequencyMhz, float volts, int utilizationPercent);
    // The compact panel: the utilization is kept (the node average needs it),
    // frequency and voltage are shown.
    Changes compact(int frequencyMhz, float volts, int utilizationPercent);

    // A load sampled while the panel is not seen: kept for the node average,
    // shown by the next refresh that finds it changed.
    void keepLoad(int utilizationPercent) { load_ = utilizationPercent; }

    void setRange(FrequencyRange range) { range_ = range; }
    FrequencyRange range() const { return range_; }

    // The last load sampled, shown or not.
    int utilization() const { return load_; }
    float savings() const { return savings_.value(); }
    int frequencyMhz() const { return frequency_.value(); }
    float volts() const { return voltage_.value(); }

private:
    FrequencyRange range_;
    int load_ = -1;
    LastValue<int> utilization_{-1};  // the gauge's
    LastValue<float> savings_{-1.0f};
    LastValue<int> frequency_{-1};
    LastValue<float> voltage_{-1.0f};
};

} // namespace kestrune
