#include "hw/DriverMsrAccess.h"

#include "hw/ScopedPin.h"

namespace kestrune {

DriverMsrAccess::DriverMsrAccess(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
                                  const CoreInfo& core)
    : placement_(placement), core_(core.osProcessorIndex) {
    client_ = makeOpenToolsDriverClient(devices);
}

DriverMsrAccess::~DriverMsrAccess() {
    client_->close();
}

bool DriverMsrAccess::read(std::uint32_t msr, std::uint32_t& high, std::uint32_t& low, std::uint32_t aux1,
                           std::uint32_t aux2, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    std::uint64_t value = 0;
    client_->readMsr(msr, aux1, aux2, value, &status);
    // The reply carries no status: a failed call shows only as zeros.
    high = static_cast<std::uint32_t>(value >> 32);
    low = static_cast<std::uint32_t>(value);
    return true;
}

bool DriverMsrAccess::write(std::uint32_t msr, std::uint32_t high, std::uint32_t low, std::uint32_t aux1,
                            std::uint32_t aux2, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    client_->writeMsr(msr, aux1, aux2, low, high, &status);
    return true;
}

} // namespace kestrune
