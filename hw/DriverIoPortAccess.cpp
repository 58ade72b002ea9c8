#include "hw/DriverIoPortAccess.h"

#include "hw/ScopedPin.h"

namespace kestrune {

// Every operation reports true: a failed control call shows only as a read
// variable left as it was.

DriverIoPortAccess::DriverIoPortAccess(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
                                        const CoreInfo& core)
    : placement_(placement), core_(core.osProcessorIndex) {
    client_ = makeOpenToolsDriverClient(devices);
}

DriverIoPortAccess::~DriverIoPortAccess() {
    client_->close();
}

bool DriverIoPortAccess::read8(std::uint16_t port, std::uint8_t& value, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    client_->readPort8(port, value, &status);
    return true;
}

bool DriverIoPortAccess::write8(std::uint16_t port, std::uint8_t value, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    client_->writePort8(port, value, &status);
    return true;
}

bool DriverIoPortAccess::read16(std::uint16_t port, std::uint16_t& value, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    client_->readPort16(port, value, &status);
    return true;
}

bool DriverIoPortAccess::write16(std::uint16_t port, std::uint16_t value, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    client_->writePort16(port, value, &status);
    return true;
}

bool DriverIoPortAccess::read32(std::uint16_t port, std::uint32_t& value, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    client_->readPort32(port, value, &status);
    return true;
}

bool DriverIoPortAccess::write32(std::uint16_t port, std::uint32_t value, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    client_->writePort32(port, value, &status);
    return true;
}

} // namespace kestrune
