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

bool DriverPciConfigAccess::readConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t& value) {
    return transfer(at, width, value, false);
}

bool DriverPciConfigAccess::writeConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t value) {
    return transfer(at, width, value, true);
}

bool DriverPciConfigAccess::transfer(const PciConfigAddress& at, AccessWidth width, std::uint32_t& value, bool write) {
    // Plain copies rather than a structured binding: the lambda below captures them, which
    // the clang++ that builds the fuzz targets does not allow of a binding.
    const bool extended = at.extended;
    const std::uint8_t segment = at.segment, bus = at.bus, device = at.device, function = at.function;
    const std::uint16_t reg = at.reg;
    if (extended && width == AccessWidth::Dword && extHelper_) {
        // The helper's own answer is not passed on; its callers see true.
        if (write) {
            extHelper_->extWrite32(segment, bus, device, function, reg, value);
        } else {
            extHelper_->extRead32(segment, bus, device, function, reg, value);
        }
        return true;
    }
    const auto reg8 = static_cast<std::uint8_t>(reg);
    ToolsDriverClient& c = *client_;
    DriverCallStatus status;
    const bool ok = withWidthOf(width, value, [&](auto& v) {
        if constexpr (sizeof v == 1) {
            if (extended) return write ? c.writePciExt8(segment, bus, device, function, reg, v, &status)
                                       : c.readPciExt8(segment, bus, device, function, reg, v, &status);
            return write ? c.writePci8(bus, device, function, reg8, v, &status)
                         : c.readPci8(bus, device, function, reg8, v, &status);
        } else if constexpr (sizeof v == 2) {
            if (extended) return write ? c.writePciExt16(segment, bus, device, function, reg, v, &status)
                                       : c.readPciExt16(segment, bus, device, function, reg, v, &status);
            return write ? c.writePci16(bus, device, function, reg8, v, &status)
                         : c.readPci16(bus, device, function, reg8, v, &status);
        } else {
            if (extended) return write ? c.writePciExt32(segment, bus, device, function, reg, v, &status)
                                       : c.readPciExt32(segment, bus, device, function, reg, v, &status);
            return write ? c.writePci32(bus, device, function, reg8, v, &status)
                         : c.readPci32(bus, device, function, reg8, v, &status);
        }
    });
    return answered(ok, status);
}

bool DriverPciConfigAccess::configPresent(const PciConfigAddress& at) {
    std::uint32_t id = 0;
    DriverCallStatus status;
    const bool ok = at.extended ? client_->readPciExt32(at.segment, at.bus, at.device, at.function, 0, id, &status)
                                : client_->readPci32(at.bus, at.device, at.function, 0, id, &status);
    return answered(ok, status);
}

} // namespace kestrune
