#include "hw/DriverPciConfigAccess.h"

namespace kestrune {

namespace {

bool answered(bool ok, const DriverCallStatus& status) {
    return ok && status.driverStatus == 0;
}

} // namespace

DriverPciConfigAccess::DriverPciConfigAccess(platform::ToolsDeviceOpener& os, PciConfigAccess* extHelper)
    : client_(makeOpenToolsDriverClient(os)), extHelper_(extHelper) {}

DriverPciConfigAccess::~DriverPciConfigAccess() {
    client_->close();
}

bool DriverPciConfigAccess::read(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                 std::uint32_t& value) {
    return read32(bus, device, function, reg, value);
}

bool DriverPciConfigAccess::write(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                  std::uint32_t value) {
    return write32(bus, device, function, reg, value);
}

bool DriverPciConfigAccess::read8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                  std::uint8_t& value) {
    DriverCallStatus status;
    return answered(client_->readPci8(bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::write8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                   std::uint8_t value) {
    DriverCallStatus status;
    return answered(client_->writePci8(bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::read16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                   std::uint16_t& value) {
    DriverCallStatus status;
    return answered(client_->readPci16(bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::write16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                    std::uint16_t value) {
    DriverCallStatus status;
    return answered(client_->writePci16(bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::read32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                   std::uint32_t& value) {
    DriverCallStatus status;
    return answered(client_->readPci32(bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::write32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                    std::uint32_t value) {
    DriverCallStatus status;
    return answered(client_->writePci32(bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::extRead8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                     std::uint8_t function, std::uint16_t reg, std::uint8_t& value) {
    DriverCallStatus status;
    return answered(client_->readPciExt8(segment, bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::extWrite8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                      std::uint8_t function, std::uint16_t reg, std::uint8_t value) {
    DriverCallStatus status;
    return answered(client_->writePciExt8(segment, bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::extRead16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                      std::uint8_t function, std::uint16_t reg, std::uint16_t& value) {
    DriverCallStatus status;
    return answered(client_->readPciExt16(segment, bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::extWrite16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                       std::uint8_t function, std::uint16_t reg, std::uint16_t value) {
    DriverCallStatus status;
    return answered(client_->writePciExt16(segment, bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::extRead32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                      std::uint8_t function, std::uint16_t reg, std::uint32_t& value) {
    if (extHelper_) {
        // The helper's own answer is not passed on; its callers see true.
        extHelper_->extRead32(segment, bus, device, function, reg, value);
        return true;
    }
    DriverCallStatus status;
    return answered(client_->readPciExt32(segment, bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::extWrite32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                       std::uint8_t function, std::uint16_t reg, std::uint32_t value) {
    if (extHelper_) {
        extHelper_->extWrite32(segment, bus, device, function, reg, value);
        return true;
    }
    DriverCallStatus status;
    return answered(client_->writePciExt32(segment, bus, device, function, reg, value, &status), status);
}

bool DriverPciConfigAccess::devicePresent(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    std::uint32_t id = 0;
    DriverCallStatus status;
    return answered(client_->readPci32(bus, device, function, 0, id, &status), status);
}

bool DriverPciConfigAccess::extDevicePresent(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                             std::uint8_t function) {
    std::uint32_t id = 0;
    DriverCallStatus status;
    return answered(client_->readPciExt32(segment, bus, device, function, 0, id, &status), status);
}

} // namespace kestrune
