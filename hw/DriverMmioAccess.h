#pragma once

#include "hw/MmioAccess.h"
#include "hw/ProcessorTopology.h"
#include "hw/ToolsDriverClient.h"

#include <memory>

namespace kestrune {

// Memory-mapped registers through the tools device's physical mappings.
// Construction opens the device on `devices` and throws HardwareAccessError
// when it cannot ("ORV Tools Driver failed to load."); `placement` runs each
// operation on the object's processor.
class DriverMmioAccess final : public MmioAccess {
public:
    // What map() and unmap() return when the control call itself failed (the
    // buffer's status field then holds only what was sent, 0, which would read
    // as success).
    static constexpr std::uint16_t kCallFailed = 0xFFFF;

    DriverMmioAccess(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
                     const CoreInfo& core);
    ~DriverMmioAccess() override;
    DriverMmioAccess(const DriverMmioAccess&) = delete;
    DriverMmioAccess& operator=(const DriverMmioAccess&) = delete;

    void setCore(int core) override { core_ = core; }
    std::uint16_t map(std::uint32_t addressLow, std::uint32_t addressHigh, std::uint32_t length,
                      std::uint64_t& mappedAddress, std::uint64_t& handle, int type) override;
    std::uint16_t unmap(std::uint32_t ignored1, std::uint32_t ignored2, std::uint32_t handleLow,
                        std::uint32_t handleHigh) override;
    bool read32(std::uint32_t addressHigh, std::uint32_t addressLow, std::uint32_t& value, bool noPin) override;
    bool write32(std::uint32_t addressHigh, std::uint32_t addressLow, std::uint32_t value, bool noPin) override;

    int core() const { return core_; }

private:
    // Maps the 4 bytes at the address; false (nothing mapped) unless the device
    // answered with status 0 and a mapped address.
    bool mapRegister(std::uint32_t addressHigh, std::uint32_t addressLow, PhysicalMappingRecord& record);

    platform::ProcessorPlacement& placement_;
    std::unique_ptr<ToolsDriverClient> client_;
    int core_;
};

} // namespace kestrune
