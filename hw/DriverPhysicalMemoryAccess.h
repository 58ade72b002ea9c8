#pragma once

#include "hw/PhysicalMemoryAccess.h"
#include "hw/ProcessorTopology.h"
#include "hw/ToolsDriverClient.h"

#include <memory>

namespace kestrune {

// Physical memory through the tools device. Construction opens the device on
// `devices` and throws HardwareAccessError when it cannot ("ORV Tools Driver
// failed to load."); `placement` runs each operation on the object's processor.
// An operation succeeds when its control calls succeeded and the (last) reply's
// driver status is 0.
class DriverPhysicalMemoryAccess final : public PhysicalMemoryAccess {
public:
    DriverPhysicalMemoryAccess(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
                               const CoreInfo& core);
    ~DriverPhysicalMemoryAccess() override;
    DriverPhysicalMemoryAccess(const DriverPhysicalMemoryAccess&) = delete;
    DriverPhysicalMemoryAccess& operator=(const DriverPhysicalMemoryAccess&) = delete;

    void setCore(int core) override { core_ = core; }
    bool read(std::uint32_t addressHigh, std::uint32_t addressLow, void* destination, std::uint16_t length,
              bool noPin) override;
    bool write(std::uint32_t addressHigh, std::uint32_t addressLow, const void* source, std::uint16_t length,
               bool noPin) override;
    bool search(std::int32_t start, std::uint32_t rangeLength, const void* pattern, std::uint32_t patternLength,
                std::uint32_t step, void* output, std::uint32_t outputLength, std::uint32_t& found,
                bool noPin) override;

    int core() const { return core_; }

private:
    platform::ProcessorPlacement& placement_;
    int core_;
    std::unique_ptr<ToolsDriverClient> client_;
};

} // namespace kestrune
