#pragma once

#include "hw/AccessWidth.h"
#include "hw/PciConfigAccess.h"

#include <cstdint>

namespace kestrune {

// Where one configuration access goes. A standard access has segment 0 and a
// register offset below 100h.
struct PciConfigAddress {
    bool extended = false;
    std::uint8_t segment = 0;
    std::uint8_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    std::uint16_t reg = 0;
};

// PciConfigAccess written once: its sixteen operations (eight widths and
// spaces, each a read and a write, and the two presence tests) come down to
// three primitives by width and address. A class of PCI configuration access
// implements only those.
//
// `value` of readConfig holds, on the way in, what the caller's variable held:
// a primitive that reads nothing leaves it as it is, and the caller's variable
// then keeps its contents. For a byte or word only the low bits count.
class PciConfigAdapter : public PciConfigAccess {
public:
    bool read(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
              std::uint32_t& value) final;
    bool write(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
               std::uint32_t value) final;
    bool read8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
               std::uint8_t& value) final;
    bool write8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                std::uint8_t value) final;
    bool read16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                std::uint16_t& value) final;
    bool write16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                 std::uint16_t value) final;
    bool read32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                std::uint32_t& value) final;
    bool write32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                 std::uint32_t value) final;
    bool extRead8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                  std::uint16_t reg, std::uint8_t& value) final;
    bool extWrite8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                   std::uint16_t reg, std::uint8_t value) final;
    bool extRead16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                   std::uint16_t reg, std::uint16_t& value) final;
    bool extWrite16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                    std::uint16_t reg, std::uint16_t value) final;
    bool extRead32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                   std::uint16_t reg, std::uint32_t& value) final;
    bool extWrite32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                    std::uint16_t reg, std::uint32_t value) final;
    bool devicePresent(std::uint8_t bus, std::uint8_t device, std::uint8_t function) final;
    bool extDevicePresent(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function) final;

protected:
    virtual bool readConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t& value) = 0;
    virtual bool writeConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t value) = 0;
    virtual bool configPresent(const PciConfigAddress& at) = 0;

    // The same three, asked of another PCI configuration access through its
    // operation of that width and space.
    static bool readVia(PciConfigAccess& target, const PciConfigAddress& at, AccessWidth width, std::uint32_t& value);
    static bool writeVia(PciConfigAccess& target, const PciConfigAddress& at, AccessWidth width, std::uint32_t value);
    static bool presentVia(PciConfigAccess& target, const PciConfigAddress& at);

    // For an access that only moves whole dwords: the aligned dword holding
    // the register, the register's lane of it, and the dword with that lane
    // replaced. A byte's lane is chosen by offset bits 1:0, a word's by bit 1
    // alone (so a word at offset 3 is the upper word).
    static std::uint16_t alignedReg(std::uint16_t reg) { return static_cast<std::uint16_t>(reg & 0xFFC); }
    static std::uint32_t laneOf(std::uint32_t dword, std::uint16_t reg, AccessWidth width);
    static std::uint32_t withLane(std::uint32_t dword, std::uint16_t reg, AccessWidth width, std::uint32_t value);

private:
    static bool transferVia(PciConfigAccess& target, const PciConfigAddress& at, AccessWidth width,
                            std::uint32_t& value, bool write);
    // A byte or word read into the caller's variable, which keeps its contents where nothing was read.
    template <class T>
    bool readNarrow(const PciConfigAddress& at, AccessWidth width, T& value) {
        std::uint32_t wide = value;
        const bool ok = readConfig(at, width, wide);
        value = static_cast<T>(wide);
        return ok;
    }
};

} // namespace kestrune
