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
    if (at.extended && width == AccessWidth::Dword && extHelper_) {
        // The helper's own answer is not passed on; its callers see true.
        extHelper_->extRead32(at.segment, at.bus, at.device, at.function, at.reg, value);
        return true;
    }
    DriverCallStatus status;
    const auto [extended, segment, bus, device, function, reg] = at;
    const auto reg8 = static_cast<std::uint8_t>(reg);
    ToolsDriverClient& c = *client_;
    const bool ok = withWidthOf(width, value, [&](auto& v) {
        if constexpr (sizeof v == 1) {
            return extended ? c.readPciExt8(segment, bus, device, function, reg, v, &status)
                            : c.readPci8(bus, device, function, reg8, v, &status);
        } else if constexpr (sizeof v == 2) {
            return extended ? c.readPciExt16(segment, bus, device, function, reg, v, &status)
                            : c.readPci16(bus, device, function, reg8, v, &status);
        } else {
            return extended ? c.readPciExt32(segment, bus, device, function, reg, v, &status)
                            : c.readPci32(bus, device, function, reg8, v, &status);
        }
    });
    return answered(ok, status);
}

bool DriverPciConfigAccess::writeConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t value) {
    if (at.extended && width == AccessWidth::Dword && extHelper_) {
        extHelper_->extWrite32(at.segment, at.bus, at.device, at.function, at.reg, value);
        return true;
    }
    DriverCallStatus status;
    const auto [extended, segment, bus, device, function, reg] = at;
    const auto reg8 = static_cast<std::uint8_t>(reg);
    ToolsDriverClient& c = *client_;
    const bool ok = withWidthOf(width, value, [&](auto& v) {
        if constexpr (sizeof v == 1) {
            return extended ? c.writePciExt8(segment, bus, device, function, reg, v, &status)
                            : c.writePci8(bus, device, function, reg8, v, &status);
        } else if constexpr (sizeof v == 2) {
            return extended ? c.writePciExt16(segment, bus, device, function, reg, v, &status)
                            : c.writePci16(bus, device, function, reg8, v, &status);
        } else {
            return extended ? c.writePciExt32(segment, bus, device, function, reg, v, &status)
                            : c.writePci32(bus, device, function, reg8, v, &status);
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
