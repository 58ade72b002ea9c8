#pragma once

#include <cstdint>

namespace kestrune {

// PCI configuration space. Standard operations take an 8-bit register offset,
// the ext operations a segment and a 16-bit offset into the 4096-byte space.
// `read` and `write` are the 32-bit operations under a second name.
class PciConfigAccess {
public:
    virtual ~PciConfigAccess() = default;
    virtual bool read(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                      std::uint32_t& value) = 0;
    virtual bool write(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                       std::uint32_t value) = 0;
    virtual bool read8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                       std::uint8_t& value) = 0;
    virtual bool write8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                        std::uint8_t value) = 0;
    virtual bool read16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                        std::uint16_t& value) = 0;
    virtual bool write16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                         std::uint16_t value) = 0;
    virtual bool read32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                        std::uint32_t& value) = 0;
    virtual bool write32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                         std::uint32_t value) = 0;
    virtual bool extRead8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                          std::uint16_t reg, std::uint8_t& value) = 0;
    virtual bool extWrite8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                           std::uint16_t reg, std::uint8_t value) = 0;
    virtual bool extRead16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                           std::uint16_t reg, std::uint16_t& value) = 0;
    virtual bool extWrite16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                            std::uint16_t reg, std::uint16_t value) = 0;
    virtual bool extRead32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                           std::uint16_t reg, std::uint32_t& value) = 0;
    virtual bool extWrite32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                            std::uint16_t reg, std::uint32_t value) = 0;
    virtual bool devicePresent(std::uint8_t bus, std::uint8_t device, std::uint8_t function) = 0;
    virtual bool extDevicePresent(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                  std::uint8_t function) = 0;
};

} // namespace kestrune
