#pragma once

#include "hw/PciConfigAccess.h"
#include "hw/ToolsDriverClient.h"

#include <memory>

namespace kestrune {

// PCI configuration space through the tools device's PCI control codes. An
// operation succeeds when its control call succeeded and the reply's status
// byte is 0; a function that does not exist answers with a nonzero status.
// Construction opens the device and throws HardwareAccessError when it cannot
// ("ORV Tools Driver failed to load.").
//
// An extended-access helper (the configuration-port and ECAM paths, which live
// above this layer) may be attached; extRead32 and extWrite32 then go to it and
// report true whatever it answers. The program's own instance has none.
class DriverPciConfigAccess final : public PciConfigAccess {
public:
    explicit DriverPciConfigAccess(platform::ToolsDeviceOpener& os, PciConfigAccess* extHelper = nullptr);
    ~DriverPciConfigAccess() override;
    DriverPciConfigAccess(const DriverPciConfigAccess&) = delete;
    DriverPciConfigAccess& operator=(const DriverPciConfigAccess&) = delete;

    // Not owned; must outlive this object or be detached (null) first.
    void setExtHelper(PciConfigAccess* helper) { extHelper_ = helper; }
    PciConfigAccess* extHelper() const { return extHelper_; }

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

private:
    std::unique_ptr<ToolsDriverClient> client_;
    PciConfigAccess* extHelper_;
};

} // namespace kestrune
