#pragma once

#include "cpu/HardwarePlatform.h"
#include "cpu/PCIExtHelper.h"
#include "hw/PciConfigAccess.h"

#include <cstdint>
#include <memory>

namespace kestrune {

// The PCI configuration access the program holds: chooses between the tools
// driver's own PCI codes (method 3) and the PCIExtHelper's ports (0) and ECAM
// (1), and proves at construction that the processor's functions are reachable.
class PCI_gen final : public PciConfigAccess {
public:
    static constexpr int kConfiguredMethod = 4;

    // `driver` (not owned) may be null. Throws HardwareAccessError when no
    // method reaches the processor's configuration space.
    PCI_gen(HardwarePlatform& hardware, PciConfigAccess* driver);

    bool read(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
              std::uint32_t& value) override;
    bool write(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
               std::uint32_t value) override;
    bool read8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
               std::uint8_t& value) override;
    bool write8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                std::uint8_t value) override;
    bool read16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                std::uint16_t& value) override;
    bool write16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                 std::uint16_t value) override;
    bool read32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                std::uint32_t& value) override;
    bool write32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                 std::uint32_t value) override;
    bool extRead8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                  std::uint16_t reg, std::uint8_t& value) override;
    bool extWrite8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                   std::uint16_t reg, std::uint8_t value) override;
    bool extRead16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                   std::uint16_t reg, std::uint16_t& value) override;
    bool extWrite16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                    std::uint16_t reg, std::uint16_t value) override;
    bool extRead32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                   std::uint16_t reg, std::uint32_t& value) override;
    bool extWrite32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                    std::uint16_t reg, std::uint32_t value) override;
    bool devicePresent(std::uint8_t bus, std::uint8_t device, std::uint8_t function) override;
    bool extDevicePresent(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                          std::uint8_t function) override;

    PCIExtHelper* ext() const { return ext_.get(); }
    int standardMethod() const { return standardMethod_; }
    int extendedMethod() const { return extendedMethod_; }
    bool northBridgeViaExt() const { return northBridgeViaExt_; }
    int northBridgeMethod() const { return northBridgeMethod_; }

private:
    int resolveStandard(int method, std::uint8_t bus, std::uint8_t device) const;
    int resolveExtended(int method) const;
    // Methods 0-2: the PCIExtHelper switched to that type; false only when there is none or the switch fails.
    bool extRead(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                 std::uint16_t reg, std::uint32_t& value, bool* readSucceeded = nullptr);
    bool extWrite(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                  std::uint16_t reg, std::uint32_t value);
    // An 8- or 16-bit write on methods 0-2: read the aligned dword, replace the lane, write it back.
    bool extWriteLane(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                      std::uint16_t alignedReg, unsigned shift, std::uint32_t mask, std::uint32_t value);
    bool extPresent(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function);
    bool probeNorthBridge(int method);

    std::unique_ptr<PCIExtHelper> ext_;
    PciConfigAccess* driver_;
    int standardMethod_ = 3;
    int extendedMethod_ = 1;
    bool northBridgeViaExt_ = false;
    int northBridgeMethod_ = 1;
};

} // namespace kestrune
