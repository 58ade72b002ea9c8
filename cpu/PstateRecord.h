#pragma once

#include <cstdint>

namespace kestrune {

// One P-state definition or one measured operating point. Records made from
// registers have the ACPI fields zero.
struct PstateRecord {
    std::uint8_t fid = 0;
    std::uint8_t vid = 0;
    std::uint8_t did = 0;
    std::uint8_t nbDid = 0;
    std::uint8_t nbVid = 0;
    std::uint8_t pstate = 0;
    std::uint32_t powerMw = 0;
    std::uint32_t latencyUs = 0;
    std::uint32_t busMasterLatencyUs = 0;
    std::uint32_t acpiControl = 0;
    std::uint32_t acpiStatus = 0;
    bool operator==(const PstateRecord&) const = default;
};

} // namespace kestrune
