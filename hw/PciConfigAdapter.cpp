#include "hw/PciConfigAdapter.h"

namespace kestrune {

namespace {

PciConfigAddress standardAt(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg) {
    return {false, 0, bus, device, function, reg};
}

PciConfigAddress extendedAt(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                          std::uint16_t reg) {
    return {true, segment, bus, device, function, reg};
}

unsigned laneShift(std::uint16_t reg, AccessWidth width) {
    return (reg & (4u - static_cast<unsigned>(width))) * 8u;
}

std::uint32_t laneMask(AccessWidth width) {
    return width == AccessWidth::Dword ? 0xFFFFFFFFu : (1u << (8u * static_cast<unsigned>(width))) - 1u;
}

} // namespace

std::uint32_t PciConfigAdapter::laneOf(std::uint32_t dword, std::uint16_t reg, AccessWidth width) {
    return (dword >> laneShift(reg, width)) & laneMask(width);
}

std::uint32_t PciConfigAdapter::withLane(std::uint32_t dword, std::uint16_t reg, AccessWidth width,
                                         std::uint32_t value) {
    const unsigned shift = laneShift(reg, width);
    const std::uint32_t mask = laneMask(width);
    return (dword & ~(mask << shift)) | ((value & mask) << shift);
}

bool PciConfigAdapter::readVia(PciConfigAccess& target, const PciConfigAddress& at, AccessWidth width,
                               std::uint32_t& value) {
    return transferVia(target, at, width, value, false);
}

bool PciConfigAdapter::writeVia(PciConfigAccess& target, const PciConfigAddress& at, AccessWidth width,
                                std::uint32_t value) {
    return transferVia(target, at, width, value, true);
}

bool PciConfigAdapter::transferVia(PciConfigAccess& target, const PciConfigAddress& at, AccessWidth width,
                                   std::uint32_t& value, bool write) {
    // Plain copies rather than a structured binding: the lambda below captures them, which
    // the clang++ that builds the fuzz targets does not allow of a binding.
    const bool extended = at.extended;
    const std::uint8_t segment = at.segment, bus = at.bus, device = at.device, function = at.function;
    const std::uint16_t reg = at.reg;
    const auto reg8 = static_cast<std::uint8_t>(reg);
    PciConfigAccess& t = target;
    return withWidthOf(width, value, [&](auto& v) {
        if constexpr (sizeof v == 1) {
            if (extended) return write ? t.extWrite8(segment, bus, device, function, reg, v)
                                       : t.extRead8(segment, bus, device, function, reg, v);
            return write ? t.write8(bus, device, function, reg8, v) : t.read8(bus, device, function, reg8, v);
        } else if constexpr (sizeof v == 2) {
            if (extended) return write ? t.extWrite16(segment, bus, device, function, reg, v)
                                       : t.extRead16(segment, bus, device, function, reg, v);
            return write ? t.write16(bus, device, function, reg8, v) : t.read16(bus, device, function, reg8, v);
        } else {
            if (extended) return write ? t.extWrite32(segment, bus, device, function, reg, v)
                                       : t.extRead32(segment, bus, device, function, reg, v);
            return write ? t.write32(bus, device, function, reg8, v) : t.read32(bus, device, function, reg8, v);
        }
    });
}

bool PciConfigAdapter::presentVia(PciConfigAccess& target, const PciConfigAddress& at) {
    return at.extended ? target.extDevicePresent(at.segment, at.bus, at.device, at.function)
                       : target.devicePresent(at.bus, at.device, at.function);
}

// The sixteen operations (s, b, d, f, r: segment, bus, device, function, register).
// `read` and `write` are the 32-bit ones under a second name.

bool PciConfigAdapter::read(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint32_t& value) {
    return readConfig(standardAt(b, d, f, r), AccessWidth::Dword, value);
}

bool PciConfigAdapter::write(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint32_t value) {
    return writeConfig(standardAt(b, d, f, r), AccessWidth::Dword, value);
}

bool PciConfigAdapter::read8(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint8_t& value) {
    return readNarrow(standardAt(b, d, f, r), AccessWidth::Byte, value);
}

bool PciConfigAdapter::write8(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint8_t value) {
    return writeConfig(standardAt(b, d, f, r), AccessWidth::Byte, value);
}

bool PciConfigAdapter::read16(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint16_t& value) {
    return readNarrow(standardAt(b, d, f, r), AccessWidth::Word, value);
}

bool PciConfigAdapter::write16(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint16_t value) {
    return writeConfig(standardAt(b, d, f, r), AccessWidth::Word, value);
}

bool PciConfigAdapter::read32(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint32_t& value) {
    return readConfig(standardAt(b, d, f, r), AccessWidth::Dword, value);
}

bool PciConfigAdapter::write32(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint32_t value) {
    return writeConfig(standardAt(b, d, f, r), AccessWidth::Dword, value);
}

bool PciConfigAdapter::devicePresent(std::uint8_t b, std::uint8_t d, std::uint8_t f) {
    return configPresent(standardAt(b, d, f, 0));
}

bool PciConfigAdapter::extRead8(std::uint8_t s, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                                std::uint8_t& value) {
    return readNarrow(extendedAt(s, b, d, f, r), AccessWidth::Byte, value);
}

bool PciConfigAdapter::extWrite8(std::uint8_t s, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                                 std::uint8_t value) {
    return writeConfig(extendedAt(s, b, d, f, r), AccessWidth::Byte, value);
}

bool PciConfigAdapter::extRead16(std::uint8_t s, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                                 std::uint16_t& value) {
    return readNarrow(extendedAt(s, b, d, f, r), AccessWidth::Word, value);
}

bool PciConfigAdapter::extWrite16(std::uint8_t s, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                                  std::uint16_t value) {
    return writeConfig(extendedAt(s, b, d, f, r), AccessWidth::Word, value);
}

bool PciConfigAdapter::extRead32(std::uint8_t s, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                                 std::uint32_t& value) {
    return readConfig(extendedAt(s, b, d, f, r), AccessWidth::Dword, value);
}

bool PciConfigAdapter::extWrite32(std::uint8_t s, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                                  std::uint32_t value) {
    return writeConfig(extendedAt(s, b, d, f, r), AccessWidth::Dword, value);
}

bool PciConfigAdapter::extDevicePresent(std::uint8_t s, std::uint8_t b, std::uint8_t d, std::uint8_t f) {
    return configPresent(extendedAt(s, b, d, f, 0));
}

} // namespace kestrune
