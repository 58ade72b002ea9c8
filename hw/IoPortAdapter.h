#pragma once

#include "hw/AccessWidth.h"
#include "hw/IoPortAccess.h"

#include <cstdint>

namespace kestrune {

// IoPortAccess written once: its eight port operations come down to a read
// and a write by width. A class of port access implements only those (and
// setCore).
//
// `value` of readPort holds, on the way in, what the caller's variable held:
// a primitive that reads nothing leaves it as it is, and the caller's variable
// then keeps its contents. For a byte or word only the low bits count.
class IoPortAdapter : public IoPortAccess {
public:
    bool read32Here(std::uint16_t port, std::uint32_t& value) final {
        return readPort(port, AccessWidth::Dword, value, true);
    }
    bool write32Here(std::uint16_t port, std::uint32_t value) final {
        return writePort(port, AccessWidth::Dword, value, true);
    }
    bool read8(std::uint16_t port, std::uint8_t& value, bool noPin) final {
        return readNarrow(port, AccessWidth::Byte, value, noPin);
    }
    bool write8(std::uint16_t port, std::uint8_t value, bool noPin) final {
        return writePort(port, AccessWidth::Byte, value, noPin);
    }
    bool read16(std::uint16_t port, std::uint16_t& value, bool noPin) final {
        return readNarrow(port, AccessWidth::Word, value, noPin);
    }
    bool write16(std::uint16_t port, std::uint16_t value, bool noPin) final {
        return writePort(port, AccessWidth::Word, value, noPin);
    }
    bool read32(std::uint16_t port, std::uint32_t& value, bool noPin) final {
        return readPort(port, AccessWidth::Dword, value, noPin);
    }
    bool write32(std::uint16_t port, std::uint32_t value, bool noPin) final {
        return writePort(port, AccessWidth::Dword, value, noPin);
    }

protected:
    virtual bool readPort(std::uint16_t port, AccessWidth width, std::uint32_t& value, bool noPin) = 0;
    virtual bool writePort(std::uint16_t port, AccessWidth width, std::uint32_t value, bool noPin) = 0;

private:
    template <class T>
    bool readNarrow(std::uint16_t port, AccessWidth width, T& value, bool noPin) {
        std::uint32_t wide = value;
        const bool ok = readPort(port, width, wide, noPin);
        value = static_cast<T>(wide);
        return ok;
    }
};

} // namespace kestrune
