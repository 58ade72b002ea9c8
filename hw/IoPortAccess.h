#pragma once

#include <cstdint>

namespace kestrune {

// I/O ports (16-bit addresses). Reads write the variable only when the control
// call succeeded; every operation reports true.
class IoPortAccess {
public:
    virtual ~IoPortAccess() = default;
    virtual void setCore(int core) = 0;
    // read32/write32 with noPin true.
    virtual bool read32Here(std::uint16_t port, std::uint32_t& value) = 0;
    virtual bool write32Here(std::uint16_t port, std::uint32_t value) = 0;
    virtual bool read8(std::uint16_t port, std::uint8_t& value, bool noPin) = 0;
    virtual bool write8(std::uint16_t port, std::uint8_t value, bool noPin) = 0;
    virtual bool read16(std::uint16_t port, std::uint16_t& value, bool noPin) = 0;
    virtual bool write16(std::uint16_t port, std::uint16_t value, bool noPin) = 0;
    virtual bool read32(std::uint16_t port, std::uint32_t& value, bool noPin) = 0;
    virtual bool write32(std::uint16_t port, std::uint32_t value, bool noPin) = 0;
};

} // namespace kestrune
