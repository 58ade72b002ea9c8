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

bool DriverIoPortAccess::readPort(std::uint16_t port, AccessWidth width, std::uint32_t& value, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    ToolsDriverClient& c = *client_;
    withWidthOf(width, value, [&](auto& v) {
        if constexpr (sizeof v == 1) return c.readPort8(port, v, &status);
        else if constexpr (sizeof v == 2) return c.readPort16(port, v, &status);
        else return c.readPort32(port, v, &status);
    });
    return true;
}

bool DriverIoPortAccess::writePort(std::uint16_t port, AccessWidth width, std::uint32_t value, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    ToolsDriverClient& c = *client_;
    withWidthOf(width, value, [&](auto& v) {
        if constexpr (sizeof v == 1) return c.writePort8(port, v, &status);
        else if constexpr (sizeof v == 2) return c.writePort16(port, v, &status);
        else return c.writePort32(port, v, &status);
    });
    return true;
}

} // namespace kestrune
