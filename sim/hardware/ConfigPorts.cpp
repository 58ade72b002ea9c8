#include "sim/hardware/ConfigPorts.h"

#include <algorithm>

namespace kestrune::sim {

namespace {

constexpr std::uint32_t kHardwareConfig = 0xC001001F;
constexpr std::uint64_t kExtendedConfigEnable = std::uint64_t{1} << 46;

} // namespace

ConfigPorts::ConfigPorts(SimHardware& hardware, std::function<int()> currentProcessor)
    : hardware_(hardware), currentProcessor_(std::move(currentProcessor)) {
    hardware_.setPortHandler(kAddressPort, 8,
                             {[this](std::uint16_t port, int width) { return read(port, width); },
                              [this](std::uint16_t port, int width, std::uint32_t v) { write(port, width, v); }});
}

ConfigPorts::Target ConfigPorts::decode(std::uint16_t port, int width) {
    Target t;
    if ((address_ & 0x80000000u) == 0) return t;
    const int processor = currentProcessor_ ? currentProcessor_() : 0;
    const auto config = hardware_.readMsr(processor, kHardwareConfig);
    const bool extended = config && (*config & kExtendedConfigEnable) != 0;
    t.valid = true;
    t.bus = static_cast<int>((address_ >> 16) & 0xFF);
    t.device = static_cast<int>((address_ >> 11) & 0x1F);
    t.function = static_cast<int>((address_ >> 8) & 0x7);
    const int lane = port - kDataPort;
    t.offset = static_cast<std::uint16_t>((address_ & 0xFC) | (extended ? ((address_ >> 24) & 0xF) << 8 : 0) | lane);
    t.width = std::min(width, 4 - lane);
    return t;
}

std::uint32_t ConfigPorts::read(std::uint16_t port, int width) {
    if (port < kDataPort) {
        return port == kAddressPort && width == 4 ? address_ : 0xFFFFFFFFu;
    }
    const Target t = decode(port, width);
    if (!t.valid) return 0xFFFFFFFFu;
    const auto value = hardware_.readPci(t.bus, t.device, t.function, t.offset, t.width);
    if (!value) return 0xFFFFFFFFu;
    // Bytes of the access beyond CFFh hit nothing.
    const std::uint32_t beyond = t.width >= 4 ? 0 : ~((1u << (8 * t.width)) - 1);
    return *value | beyond;
}

void ConfigPorts::write(std::uint16_t port, int width, std::uint32_t value) {
    if (port < kDataPort) {
        if (port == kAddressPort && width == 4) address_ = value;
        return;
    }
    const Target t = decode(port, width);
    if (t.valid) hardware_.writePci(t.bus, t.device, t.function, t.offset, t.width, value);
}

} // namespace kestrune::sim
