#pragma once

#include "platform/Platform.h"
#include "platform/ToolsDeviceBackend.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kestrune::sim {

class SimHardware;

// The hardware below a simulated machine's tools device (a
// platform::ToolsDeviceServer reads the requests): the machine's SimHardware,
// on the processor the calling thread runs on. Every request is recorded
// (SimHardware::recordControlCall) and fails with kErrorGenFailure when the
// machine's faults name its code.
//
// Failures: an MSR the processor does not have (or refuses to write) and a
// P-state transition the machine cannot make answer kErrorGenFailure; PCI
// segments other than 0 have no functions. Memory, ports and mappings do not fail.
class SimToolsBackend final : public platform::ToolsDeviceBackend {
public:
    // `processor` answers the OS index of the processor the calling thread runs
    // on, `threadMask` that thread's affinity mask (recorded with each call).
    SimToolsBackend(SimHardware& hardware, std::function<int()> processor,
                    std::function<platform::AffinityMask()> threadMask);

    std::uint32_t admit(std::uint32_t code) override;
    std::uint32_t readMsr(std::uint32_t msr, std::uint64_t& value) override;
    std::uint32_t writeMsr(std::uint32_t msr, std::uint64_t value) override;
    std::uint32_t readPort(std::uint16_t port, int width, std::uint32_t& value) override;
    std::uint32_t writePort(std::uint16_t port, int width, std::uint32_t value) override;
    platform::AccessResult readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length) override;
    platform::AccessResult writePhysical(std::uint64_t address, const std::uint8_t* in, std::size_t length) override;
    platform::AccessResult readPci(platform::PciFunctionAddress where, std::uint16_t reg, int width,
                                   std::uint32_t& value) override;
    platform::AccessResult writePci(platform::PciFunctionAddress where, std::uint16_t reg, int width,
                                    std::uint32_t value) override;
    std::unique_ptr<platform::PhysicalMapping> mapPhysical(std::uint64_t address, std::uint32_t length,
                                                           platform::AccessResult& why) override;
    bool hasPstateTransition() const override { return true; }
    std::uint32_t pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& reached) override;

private:
    SimHardware& hardware_;
    std::function<int()> processor_;
    std::function<platform::AffinityMask()> threadMask_;
};

} // namespace kestrune::sim
