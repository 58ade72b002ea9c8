#include "ui/PanelValues.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace kestrune {

FrequencyRange frequencyRange(const std::vector<int>& frequenciesMhz) {
    FrequencyRange range;
    for (std::size_t i = 0; i < frequenciesMhz.size(); ++i) {
        const int f = frequenciesMhz[i];
        if (i == 0) {
            range = {f, f};
        } else if (f < range.minimumMhz) {
            range.minimumMhz = f;
        } else if (f > range.maximumMhz) {
            range.maximumMhz = f;
        }
    }
    return range;
}

float powerSavings(int frequencyMhz, FrequencyRange range) {
    // Both differences are taken in integer arithmetic; a wide type keeps them exact.
    const long long above = static_cast<long long>(frequencyMhz) - range.minimumMhz;
    const long long span = static_cast<long long>(range.maximumMhz) - range.minimumMhz;
    if (span == 0) {
        // Spelled out rather than divided, so that no sanitizer or trapping mode objects.
        if (above == 0) return std::numeric_limits<float>::quiet_NaN();
        return above > 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(1.0 - static_cast<double>(above) / static_cast<double>(span));
}

int savingsLevel(float savings) {
    // Two single-precision products, each rounded to float, as the level was always computed.
    const float percent = savings * 100.0f;
    const float product = percent * kMeterScale;
    if (!std::isfinite(product)) return 0;
    // Far outside the meter either way; kept inside int so the conversion is defined.
    if (product >= 1e9f) return 1'000'000'000;
    if (product <= -1e9f) return -1'000'000'000;
    return static_cast<int>(product);
}

std::optional<int> meterPicture(float savings) {
    const int level = savingsLevel(savings);
    if (level < 0 || level >= kMeterLevels) return std::nullopt;
    return level;
}

std::optional<int> gaugePicture(int utilizationPercent) {
    if (utilizationPercent < 0 || utilizationPercent >= kGaugePictures) return std::nullopt;
    return utilizationPercent;
}

int averageUtilization(const std::vector<int>& utilizationsPercent) {
    if (utilizationsPercent.empty()) return -1;
    long long sum = 0;
    for (int u : utilizationsPercent) sum += u;
    return static_cast<int>(sum / static_cast<long long>(utilizationsPercent.size()));
}

int systemLoad(const std::vector<int>& nodeAveragesPercent) {
    if (nodeAveragesPercent.empty()) return 0;
    std::uint32_t sum = 0;
    for (int average : nodeAveragesPercent) sum += static_cast<std::uint32_t>(average);
    return static_cast<int>(sum / static_cast<std::uint32_t>(nodeAveragesPercent.size()));
}

std::optional<int> trayPicture(int loadPercent) {
    const int decile = loadPercent / 10;
    if (decile < 0 || decile >= kTrayPictures) return std::nullopt;
    return decile;
}

std::string frequencyDigits(int frequencyMhz) {
    char text[16];
    std::snprintf(text, sizeof text, "%i", frequencyMhz);
    return text;
}

std::string voltageDigits(float volts) {
    // Wide enough for any float: 39 digits before the point at most.
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(volts));
    return text;
}

} // namespace kestrune
