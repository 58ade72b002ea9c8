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

bool PCI_gen::extWriteLane(int method, const PciConfigAddress& at, AccessWidth width, std::uint32_t value) {
    const std::uint16_t aligned = alignedReg(at.reg);
    std::uint32_t dword = 0;
    bool readOk = false;
    if (!extRead(method, at.segment, at.bus, at.device, at.function, aligned, dword, &readOk)) return false;
    // Without the other lanes' contents a write-back would overwrite them with a guess.
    if (!readOk) return true;
    return extWrite(method, at.segment, at.bus, at.device, at.function, aligned, withLane(dword, at.reg, width, value));
}

bool PCI_gen::extPresent(int method, std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                         std::uint8_t function) {
    if (!isExtMethod(method) || !ext_ || !ext_->setAccessType(method)) return false;
    std::uint32_t id = 0;
    return ext_->read32(segment, bus, device, function, 0, id) && id != 0 && id != 0xFFFFFFFFu;
}

int PCI_gen::methodFor(const PciConfigAddress& at) const {
    return at.extended ? resolveExtended(kConfiguredMethod) : resolveStandard(kConfiguredMethod, at.bus, at.device);
}

// Method 3 is the driver's access at the same width; methods 0-2 move whole
// dwords, so a byte or word is a lane of its aligned dword.

bool PCI_gen::readConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t& value) {
    const int method = methodFor(at);
    if (method == 3) return driver_ != nullptr && readVia(*driver_, at, width, value);
    if (width == AccessWidth::Dword) return extRead(method, at.segment, at.bus, at.device, at.function, at.reg, value);
    std::uint32_t dword = 0;
    bool readOk = false;
    if (!extRead(method, at.segment, at.bus, at.device, at.function, alignedReg(at.reg), dword, &readOk)) return false;
    if (readOk) value = laneOf(dword, at.reg, width);
    return true;
}

bool PCI_gen::writeConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t value) {
    const int method = methodFor(at);
    if (method == 3) return driver_ != nullptr && writeVia(*driver_, at, width, value);
    if (width == AccessWidth::Dword) return extWrite(method, at.segment, at.bus, at.device, at.function, at.reg, value);
    return extWriteLane(method, at, width, value);
}

bool PCI_gen::configPresent(const PciConfigAddress& at) {
    const int method = methodFor(at);
    if (method == 3) return driver_ != nullptr && presentVia(*driver_, at);
    return extPresent(method, at.segment, at.bus, at.device, at.function);
}

} // namespace kestrune
