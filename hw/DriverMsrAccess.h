#pragma once

#include "hw/MsrAccess.h"
#include "hw/ProcessorTopology.h"
#include "hw/ToolsDriverClient.h"

#include <memory>

namespace kestrune {

// MSRs through the tools device. Construction opens the device on `devices`
// and throws HardwareAccessError when it cannot ("ORV Tools Driver failed to
// load."); `placement` runs each operation on the object's processor.
class DriverMsrAccess final : public MsrAccess {
public:
    DriverMsrAccess(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
                    const CoreInfo& core);
    ~DriverMsrAccess() override;
    DriverMsrAccess(const DriverMsrAccess&) = delete;
    DriverMsrAccess& operator=(const DriverMsrAccess&) = delete;

    void setCore(int core) override { core_ = core; }
    bool read(std::uint32_t msr, std::uint32_t& high, std::uint32_t& low, std::uint32_t aux1, std::uint32_t aux2,
              bool noPin) override;
    bool write(std::uint32_t msr, std::uint32_t high, std::uint32_t low, std::uint32_t aux1, std::uint32_t aux2,
               bool noPin) override;

    int core() const { return core_; }

private:
    platform::ProcessorPlacement& placement_;
    std::unique_ptr<ToolsDriverClient> client_;
    int core_;
};

} // namespace kestrune
