#pragma once

#include <cstdint>

namespace kestrune {

// Memory-mapped registers, reached through a temporary mapping of physical
// memory into the process.
class MmioAccess {
public:
    virtual ~MmioAccess() = default;
    virtual void setCore(int core) = 0;
    // Note the argument order: address LOW word first. Returns the driver status (0 = success).
    virtual std::uint16_t map(std::uint32_t addressLow, std::uint32_t addressHigh, std::uint32_t length,
                              std::uint64_t& mappedAddress, std::uint64_t& handle, int type) = 0;
    // The first two words are ignored. Returns the driver status.
    virtual std::uint16_t unmap(std::uint32_t ignored1, std::uint32_t ignored2, std::uint32_t handleLow,
                                std::uint32_t handleHigh) = 0;
    // Address HIGH word first. False when the mapping failed; the value is then untouched.
    virtual bool read32(std::uint32_t addressHigh, std::uint32_t addressLow, std::uint32_t& value, bool noPin) = 0;
    virtual bool write32(std::uint32_t addressHigh, std::uint32_t addressLow, std::uint32_t value, bool noPin) = 0;
};

} // namespace kestrune
