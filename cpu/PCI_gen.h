#pragma once

#include "cpu/HardwarePlatform.h"
#include "cpu/PCIExtHelper.h"
#include "hw/PciConfigAdapter.h"

#include <cstdint>
#include <memory>

namespace kestrune {

// The PCI configuration access the program holds: chooses between the tools
// driver's own PCI codes (method 3) and the PCIExtHelper's ports (0) and ECAM
// (1), and proves at construction that the processor's functions are reachable.
class PCI_gen final : public PciConfigAdapter {
public:
    static constexpr int kConfiguredMethod = 4;

    // `driver` (not owned) may be null. Throws HardwareAccessError when no
    // method reaches the processor's configuration space.
    PCI_gen(HardwarePlatform& hardware, PciConfigAccess* driver);

    PCIExtHelper* ext() const { return ext_.get(); }
    int standardMethod() const { return standardMethod_; }
    int extendedMethod() const { return extendedMethod_; }
    bool northBridgeViaExt() const { return northBridgeViaExt_; }
    int northBridgeMethod() const { return northBridgeMethod_; }

protected:
    bool readConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t& value) override;
    bool writeConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t value) override;
    bool configPresent(const PciConfigAddress& at) override;

private:
    // The method an access goes by: the standard one (with the north bridge's own
    // where it needs another) or the extended one.
    int methodFor(const PciConfigAddress& at) const;
    int resolveStandard(int method, std::uint8_t bus, std::uint8_t device) const;
    int resolveExtended(int method) const;
    // Methods 0-2: the PCIExtHelper switched to that type; false only when there is none or the switch fails.
    bool extRead(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                 std::uint16_t reg, std::uint32_t& value, bool* readSucceeded = nullptr);
    bool extWrite(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                  std::uint16_t reg, std::uint32_t value);
    // An 8- or 16-bit write on methods 0-2: read the aligned dword, replace the lane, write it back.
    bool extWriteLane(int method, const PciConfigAddress& at, AccessWidth width, std::uint32_t value);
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
