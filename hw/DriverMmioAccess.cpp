#include "hw/DriverMmioAccess.h"

#include "hw/ScopedPin.h"

#include <cstring>

namespace kestrune {

namespace {

// A register is read and written with one 32-bit access, as the hardware
// expects; only an address that is not 4-aligned (no register is) is copied.
std::uint32_t load32(std::uint64_t address) {
    if (address % 4 == 0) return *reinterpret_cast<volatile const std::uint32_t*>(address);
    std::uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const void*>(address), sizeof v);
    return v;
}

void store32(std::uint64_t address, std::uint32_t value) {
    if (address % 4 == 0) {
        *reinterpret_cast<volatile std::uint32_t*>(address) = value;
        return;
    }
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

} // namespace

DriverMmioAccess::DriverMmioAccess(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
                                    const CoreInfo& core)
    : placement_(placement), core_(core.osProcessorIndex) {
    client_ = makeOpenToolsDriverClient(devices);
}

DriverMmioAccess::~DriverMmioAccess() {
    client_->close();
}

bool DriverMmioAccess::mapRegister(std::uint32_t addressHigh, std::uint32_t addressLow,
                                   PhysicalMappingRecord& record) {
    // The register operations always map uncached (flag 1).
    if (!client_->mapPhysical(addressLow, addressHigh, 4, 1, record)) return false;
    // A refused mapping has no address to touch.
    return record.driverStatus() == 0 && record.mappedAddress() != 0;
}

bool DriverMmioAccess::read32(std::uint32_t addressHigh, std::uint32_t addressLow, std::uint32_t& value,
                              bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    PhysicalMappingRecord record;
    if (!mapRegister(addressHigh, addressLow, record)) return false;
    value = load32(record.mappedAddress());
    client_->unmapPhysical(record);
    return true;
}

bool DriverMmioAccess::write32(std::uint32_t addressHigh, std::uint32_t addressLow, std::uint32_t value,
                               bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    PhysicalMappingRecord record;
    if (!mapRegister(addressHigh, addressLow, record)) return false;
    store32(record.mappedAddress(), value);
    client_->unmapPhysical(record);
    return true;
}

std::uint16_t DriverMmioAccess::map(std::uint32_t addressLow, std::uint32_t addressHigh, std::uint32_t length,
                                    std::uint64_t& mappedAddress, std::uint64_t& handle, int type) {
    PhysicalMappingRecord record;
    DriverCallStatus status;
    if (!client_->mapPhysical(addressLow, addressHigh, length, type == 1 ? 0 : 1, record, &status)) {
        return kCallFailed;
    }
    if (status.driverStatus == 0) {
        mappedAddress = record.mappedAddress();
        handle = record.handle();
    }
    return status.driverStatus;
}

std::uint16_t DriverMmioAccess::unmap(std::uint32_t, std::uint32_t, std::uint32_t handleLow,
                                      std::uint32_t handleHigh) {
    // Only the handle travels; everything before it is zero.
    PhysicalMappingRecord record;
    record.setHandle(std::uint64_t{handleHigh} << 32 | handleLow);
    DriverCallStatus status;
    if (!client_->unmapPhysical(record, &status)) return kCallFailed;
    return status.driverStatus;
}

} // namespace kestrune
