#pragma once

#include <cstdint>
#include <vector>

namespace kestrune {

// One inner package of a _PSS object.
struct PssEntry {
    std::uint32_t frequency = 0;         // MHz
    std::uint32_t power = 0;             // mW
    std::uint32_t latency = 0;           // µs
    std::uint32_t busMasterLatency = 0;  // µs
    std::uint32_t control = 0;
    std::uint32_t status = 0;
    bool operator==(const PssEntry&) const = default;
};

// Where a core's P-state package comes from.
class PstatePackageSource {
public:
    virtual ~PstatePackageSource() = default;
    // Replaces `out` with package number `index`; 0 on success, nonzero when there is none.
    virtual int package(const unsigned& index, std::vector<PssEntry>& out) = 0;
};

} // namespace kestrune
