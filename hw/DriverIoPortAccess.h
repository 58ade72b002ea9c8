#pragma once

#include "hw/IoPortAdapter.h"
#include "hw/ProcessorTopology.h"
#include "hw/ToolsDriverClient.h"

#include <memory>

namespace kestrune {

// I/O ports through the tools device. Construction opens the device on
// `devices` and throws HardwareAccessError when it cannot ("ORV Tools Driver
// failed to load."); `placement` runs each operation on the object's processor.
class DriverIoPortAccess final : public IoPortAdapter {
public:
    DriverIoPortAccess(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
                       const CoreInfo& core);
    ~DriverIoPortAccess() override;
    DriverIoPortAccess(const DriverIoPortAccess&) = delete;
    DriverIoPortAccess& operator=(const DriverIoPortAccess&) = delete;

    void setCore(int core) override { core_ = core; }
    int core() const { return core_; }

protected:
    bool readPort(std::uint16_t port, AccessWidth width, std::uint32_t& value, bool noPin) override;
    bool writePort(std::uint16_t port, AccessWidth width, std::uint32_t value, bool noPin) override;

private:
    platform::ProcessorPlacement& placement_;
    std::unique_ptr<ToolsDriverClient> client_;
    int core_;
};

} // namespace kestrune
