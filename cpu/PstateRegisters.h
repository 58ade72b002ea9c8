#pragma once

#include "cpu/NorthBridge.h"
#include "cpu/PstateRecord.h"
#include "hw/ProcessorTopology.h"

#include <cstdint>

namespace kestrune {

class CoreIdentity;
class MsrAccess;

// MSR numbers and PCI register offsets the P-state code uses.
namespace reg {
inline constexpr std::uint32_t kFidVidStatus = 0xC0010042;         // family 0Fh
inline constexpr std::uint32_t kPstateControl = 0xC0010062;
inline constexpr std::uint32_t kPstateStatus = 0xC0010063;
inline constexpr std::uint32_t kPstateDefinition0 = 0xC0010064;    // + P-state number
inline constexpr std::uint32_t kOperatingPointControl = 0xC0010070;
inline constexpr std::uint32_t kOperatingPointStatus = 0xC0010071;
inline constexpr std::uint32_t kHardwareConfig = 0xC001001F;
} // namespace reg

// Decodes one core's P-state registers into frequencies and voltages and puts
// the core into an operating point. One object per core; every query reads the
// hardware again.
class PstateRegisters {
public:
    PstateRegisters(MsrAccess* msr, CoreIdentity* identity, const CoreInfo& core)
        : msr_(msr), identity_(identity), core_(core) {}
    virtual ~PstateRegisters() = default;
    PstateRegisters(const PstateRegisters&) = delete;
    PstateRegisters& operator=(const PstateRegisters&) = delete;

    virtual PstateRecord currentOperatingPoint(bool noPin) = 0;
    virtual bool goToOperatingPoint(const PstateRecord& record, bool noPin) = 0;
    virtual float coreVoltage(const PstateRecord& record) = 0;
    virtual int frequencyMhz(const PstateRecord& record) = 0;

    const CoreInfo& core() const { return core_; }

protected:
    // The north bridge of the core's node is PCI bus 0, device 18h + node index.
    std::uint8_t northBridgeDevice() const { return kestrune::northBridgeDevice(core_); }

    MsrAccess* msr_;
    CoreIdentity* identity_;
    CoreInfo core_;
};

} // namespace kestrune
