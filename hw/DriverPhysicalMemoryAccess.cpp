#include "hw/DriverPhysicalMemoryAccess.h"

#include "hw/ScopedPin.h"

namespace kestrune {

DriverPhysicalMemoryAccess::DriverPhysicalMemoryAccess(platform::ToolsDeviceOpener& devices,
                                                       platform::ProcessorPlacement& placement, const CoreInfo& core)
    : placement_(placement), core_(core.osProcessorIndex) {
    client_ = makeOpenToolsDriverClient(devices);
}

DriverPhysicalMemoryAccess::~DriverPhysicalMemoryAccess() {
    client_->close();
}

// A failed control call leaves in the buffer the status that was sent (0), so the
// call's own result is checked too: otherwise a failure would read as success.

bool DriverPhysicalMemoryAccess::read(std::uint32_t addressHigh, std::uint32_t addressLow, void* destination,
                                      std::uint16_t length, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    const bool ok = client_->readMemory(addressLow, addressHigh, length, destination, &status);
    return ok && status.driverStatus == 0;
}

bool DriverPhysicalMemoryAccess::write(std::uint32_t addressHigh, std::uint32_t addressLow, const void* source,
                                       std::uint16_t length, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    DriverCallStatus status;
    const bool ok = client_->writeMemory(addressLow, addressHigh, length, source, &status);
    return ok && status.driverStatus == 0;
}

bool DriverPhysicalMemoryAccess::search(std::int32_t start, std::uint32_t rangeLength, const void* pattern,
                                        std::uint32_t patternLength, std::uint32_t step, void* output,
                                        std::uint32_t outputLength, std::uint32_t& found, bool noPin) {
    ScopedPin pin(placement_, core_, noPin);
    const auto start64 = static_cast<std::uint64_t>(static_cast<std::int64_t>(start));
    DriverCallStatus status;
    std::uint64_t at = 0;
    const auto low = static_cast<std::uint32_t>(start64);
    const auto high = static_cast<std::uint32_t>(start64 >> 32);
    const bool ok = client_->searchMemory(low, high, rangeLength, pattern, patternLength, step, at, output,
                                          outputLength, &status);
    if (!ok || status.driverStatus != 0) return false;
    found = static_cast<std::uint32_t>(at);
    return true;
}

} // namespace kestrune
