#include "cpu/PCI_gen.h"

#include "hw/HardwareAccessError.h"

namespace kestrune {

namespace {

constexpr std::uint16_t kOrvVendorId = 0x1022;
constexpr std::uint8_t kFirstNorthBridgeDevice = 0x18;

bool isExtMethod(int method) {
    return method >= 0 && method <= 2;
}

} // namespace

PCI_gen::PCI_gen(HardwarePlatform& hardware, PciConfigAccess* driver) : driver_(driver) {
    try {
        ext_ = std::make_unique<PCIExtHelper>(hardware, PciAccessType::Automatic);
        ext_->setAccessType(static_cast<int>(PciAccessType::Ecam));  // the result does not matter
        extendedMethod_ = static_cast<int>(ext_->accessType());
    } catch (const std::exception&) {
        // No ports, no ECAM, no ACPI tables: the driver path alone remains.
        ext_.reset();
    }
    if (!ext_ && driver_ == nullptr) throw HardwareAccessError("PCI_gen: No method to access PCI.");

    const CoreInfo* core0 = hardware.firstCore();
    CpuidAccess* cpuid = hardware.cpuidOf(core0);
    if (cpuid == nullptr) throw HardwareAccessError("PCI_gen: Did you build CPUID?");

    const CoreIdentity identity(cpuid, core0, this);
    if (!identity.isVendorOrv() || probeNorthBridge(resolveStandard(kConfiguredMethod, 0, kFirstNorthBridgeDevice))) {
        return;
    }
    // The standard method cannot see the processor's own functions: reach them through the helper.
    if (!ext_) throw HardwareAccessError("PCI_gen: Could not access processor PCI config space.");
    northBridgeViaExt_ = true;
    if (ext_->setAccessType(static_cast<int>(PciAccessType::Ecam))) {
        if (probeNorthBridge(static_cast<int>(PciAccessType::Ecam))) northBridgeMethod_ = 1;
    } else {
        if (!ext_->setAccessType(static_cast<int>(PciAccessType::Ports))) {
            throw HardwareAccessError("PCI_gen: Could not access processor PCI config space.");
        }
        if (probeNorthBridge(static_cast<int>(PciAccessType::Ports))) northBridgeMethod_ = 0;
    }
}

bool PCI_gen::probeNorthBridge(int method) {
    std::uint32_t id = 0;
    bool ok = false;
    if (method == 3) {
        ok = driver_ != nullptr && driver_->read32(0, kFirstNorthBridgeDevice, 0, 0, id);
    } else {
        ok = extRead(method, 0, 0, kFirstNorthBridgeDevice, 0, 0, id);
    }
    return ok && (id & 0xFFFF) == kOrvVendorId;
}

int PCI_gen::resolveStandard(int method, std::uint8_t bus, std::uint8_t device) const {
    if (method != kConfiguredMethod) return method;
    if (northBridgeViaExt_ && bus == 0 && device >= kFirstNorthBridgeDevice) return northBridgeMethod_;
    return standardMethod_;
}

int PCI_gen::resolveExtended(int method) const {
    return method == kConfiguredMethod ? extendedMethod_ : method;
}

bool PCI_gen::extRead(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                      std::uint8_t function, std::uint16_t reg, std::uint32_t& value, bool* readSucceeded) {
    if (!isExtMethod(method) || !ext_ || !ext_->setAccessType(method)) return false;
    const bool ok = ext_->read32(segment, bus, device, function, reg, value);
    if (readSucceeded != nullptr) *readSucceeded = ok;
    return true;  // the helper's own result is not passed on
}

bool PCI_gen::extWrite(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                       std::uint8_t function, std::uint16_t reg, std::uint32_t value) {
    if (!isExtMethod(method) || !ext_ || !ext_->setAccessType(method)) return false;
    ext_->write32(segment, bus, device, function, reg, value);
    return true;
}

bool PCI_gen::extWriteLane(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                           std::uint8_t function, std::uint16_t alignedReg, unsigned shift, std::uint32_t mask,
                           std::uint32_t value) {
    std::uint32_t dword = 0;
    bool readOk = false;
    if (!extRead(method, segment, bus, device, function, alignedReg, dword, &readOk)) return false;
    // Without the other lanes' contents a write-back would overwrite them with a guess.
    if (!readOk) return true;
    dword = (dword & ~(mask << shift)) | ((value & mask) << shift);
    return extWrite(method, segment, bus, device, function, alignedReg, dword);
}

bool PCI_gen::extPresent(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                         std::uint8_t function) {
    if (!isExtMethod(method) || !ext_ || !ext_->setAccessType(method)) return false;
    std::uint32_t id = 0;
    return ext_->read32(segment, bus, device, function, 0, id) && id != 0 && id != 0xFFFFFFFFu;
}

// Standard operations.

bool PCI_gen::read(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                   std::uint32_t& value) {
    return read32(bus, device, function, reg, value);
}

bool PCI_gen::write(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                    std::uint32_t value) {
    return write32(bus, device, function, reg, value);
}

bool PCI_gen::read32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                     std::uint32_t& value) {
    const int method = resolveStandard(kConfiguredMethod, bus, device);
    if (method == 3) return driver_ != nullptr && driver_->read32(bus, device, function, reg, value);
    return extRead(method, 0, bus, device, function, reg, value);
}

bool PCI_gen::write32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                      std::uint32_t value) {
    const int method = resolveStandard(kConfiguredMethod, bus, device);
    if (method == 3) return driver_ != nullptr && driver_->write32(bus, device, function, reg, value);
    return extWrite(method, 0, bus, device, function, reg, value);
}

bool PCI_gen::read8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                    std::uint8_t& value) {
    const int method = resolveStandard(kConfiguredMethod, bus, device);
    if (method == 3) return driver_ != nullptr && driver_->read8(bus, device, function, reg, value);
    std::uint32_t dword = 0;
    bool readOk = false;
    if (!extRead(method, 0, bus, device, function, reg & 0xFC, dword, &readOk)) return false;
    if (readOk) value = static_cast<std::uint8_t>(dword >> ((reg & 3) * 8));
    return true;
}

bool PCI_gen::write8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                     std::uint8_t value) {
    const int method = resolveStandard(kConfiguredMethod, bus, device);
    if (method == 3) return driver_ != nullptr && driver_->write8(bus, device, function, reg, value);
    return extWriteLane(method, 0, bus, device, function, reg & 0xFC, (reg & 3u) * 8, 0xFF, value);
}

bool PCI_gen::read16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                     std::uint16_t& value) {
    const int method = resolveStandard(kConfiguredMethod, bus, device);
    if (method == 3) return driver_ != nullptr && driver_->read16(bus, device, function, reg, value);
    std::uint32_t dword = 0;
    bool readOk = false;
    if (!extRead(method, 0, bus, device, function, reg & 0xFC, dword, &readOk)) return false;
    if (readOk) value = static_cast<std::uint16_t>(dword >> ((reg & 2) * 8));
    return true;
}

bool PCI_gen::write16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                      std::uint16_t value) {
    const int method = resolveStandard(kConfiguredMethod, bus, device);
    if (method == 3) return driver_ != nullptr && driver_->write16(bus, device, function, reg, value);
    return extWriteLane(method, 0, bus, device, function, reg & 0xFC, (reg & 2u) * 8, 0xFFFF, value);
}

bool PCI_gen::devicePresent(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    const int method = resolveStandard(kConfiguredMethod, bus, device);
    if (method == 3) return driver_ != nullptr && driver_->devicePresent(bus, device, function);
    return extPresent(method, 0, bus, device, function);
}

// Extended operations.

bool PCI_gen::extRead32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                        std::uint16_t reg, std::uint32_t& value) {
    const int method = resolveExtended(kConfiguredMethod);
    if (method == 3) return driver_ != nullptr && driver_->extRead32(segment, bus, device, function, reg, value);
    return extRead(method, segment, bus, device, function, reg, value);
}

bool PCI_gen::extWrite32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                         std::uint16_t reg, std::uint32_t value) {
    const int method = resolveExtended(kConfiguredMethod);
    if (method == 3) return driver_ != nullptr && driver_->extWrite32(segment, bus, device, function, reg, value);
    return extWrite(method, segment, bus, device, function, reg, value);
}

bool PCI_gen::extRead8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                       std::uint16_t reg, std::uint8_t& value) {
    const int method = resolveExtended(kConfiguredMethod);
    if (method == 3) return driver_ != nullptr && driver_->extRead8(segment, bus, device, function, reg, value);
    std::uint32_t dword = 0;
    bool readOk = false;
    if (!extRead(method, segment, bus, device, function, reg & 0xFFC, dword, &readOk)) return false;
    if (readOk) value = static_cast<std::uint8_t>(dword >> ((reg & 3) * 8));
    return true;
}

bool PCI_gen::extWrite8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                        std::uint16_t reg, std::uint8_t value) {
    const int method = resolveExtended(kConfiguredMethod);
    if (method == 3) return driver_ != nullptr && driver_->extWrite8(segment, bus, device, function, reg, value);
    return extWriteLane(method, segment, bus, device, function, reg & 0xFFC, (reg & 3u) * 8, 0xFF, value);
}

bool PCI_gen::extRead16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                        std::uint16_t reg, std::uint16_t& value) {
    const int method = resolveExtended(kConfiguredMethod);
    if (method == 3) return driver_ != nullptr && driver_->extRead16(segment, bus, device, function, reg, value);
    std::uint32_t dword = 0;
    bool readOk = false;
    if (!extRead(method, segment, bus, device, function, reg & 0xFFC, dword, &readOk)) return false;
    if (readOk) value = static_cast<std::uint16_t>(dword >> ((reg & 2) * 8));
    return true;
}

bool PCI_gen::extWrite16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                         std::uint16_t reg, std::uint16_t value) {
    const int method = resolveExtended(kConfiguredMethod);
    if (method == 3) return driver_ != nullptr && driver_->extWrite16(segment, bus, device, function, reg, value);
    return extWriteLane(method, segment, bus, device, function, reg & 0xFFC, (reg & 2u) * 8, 0xFFFF, value);
}

bool PCI_gen::extDevicePresent(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    const int method = resolveExtended(kConfiguredMethod);
    if (method == 3) return driver_ != nullptr && driver_->extDevicePresent(segment, bus, device, function);
    return extPresent(method, segment, bus, device, function);
}

} // namespace kestrune
