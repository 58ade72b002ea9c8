#pragma once

#include "hw/IoPortAccess.h"
#include "hw/ProcessorTopology.h"
#include "hw/ToolsDriverClient.h"

#include <memory>

namespace kestrune {

// I/O ports through the tools device. Construction opens the device and throws
// HardwareAccessError when it cannot ("ORV Tools Driver failed to load.").
class DriverIoPortAccess final : public IoPortAccess {
public:
    DriverIoPortAccess(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
                       const CoreInfo& core);
    ~DriverIoPortAccess() override;
    DriverIoPortAccess(const DriverIoPortAccess&) = delete;
    DriverIoPortAccess& operator=(const DriverIoPortAccess&) = delete;

    void setCore(int core) override { core_ = core; }
    bool read32Here(std::uint16_t port, std::uint32_t& value) override { return read32(port, value, true); }
    bool write32Here(std::uint16_t port, std::uint32_t value) override { return write32(port, value, true); }
    bool read8(std::uint16_t port, std::uint8_t& value, bool noPin) override;
    bool write8(std::uint16_t port, std::uint8_t value, bool noPin) override;
    bool read16(std::uint16_t port, std::uint16_t& value, bool noPin) override;
    bool write16(std::uint16_t port, std::uint16_t value, bool noPin) override;
    bool read32(std::uint16_t port, std::uint32_t& value, bool noPin) override;
    bool write32(std::uint16_t port, std::uint32_t value, bool noPin) override;

    int core() const { return core_; }

private:
    platform::ProcessorPlacement& placement_;
    std::unique_ptr<ToolsDriverClient> client_;
    int core_;
};

} // namespace kestrune
