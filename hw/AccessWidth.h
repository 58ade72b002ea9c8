#pragma once

#include <cstdint>

namespace kestrune {

// How many bytes one register access moves.
enum class AccessWidth : std::uint8_t {
    Byte = 1,
    Word = 2,
    Dword = 4,
};

// The bridge from a primitive that carries every width in 32 bits to calls
// that name the width in their types: runs `operation` on an unsigned variable
// of the width's own size holding the low bits of `value`, and copies it back
// into `value` afterwards (so where `operation` leaves it alone, `value` keeps
// its low bits). `operation` is generic; it tells the widths by sizeof.
template <class Operation>
bool withWidthOf(AccessWidth width, std::uint32_t& value, Operation operation) {
    switch (width) {
    case AccessWidth::Byte: {
        auto v = static_cast<std::uint8_t>(value);
        const bool ok = operation(v);
        value = v;
        return ok;
    }
    case AccessWidth::Word: {
        auto v = static_cast<std::uint16_t>(value);
        const bool ok = operation(v);
        value = v;
        return ok;
    }
    case AccessWidth::Dword:
        break;
    }
    return operation(value);
}

} // namespace kestrune
