#pragma once

#include "cpu/PstateRegisters.h"
#include "platform/ProcessorPlacement.h"
#include "platform/ToolsDeviceOpener.h"

#include <memory>

namespace kestrune {

class ToolsDriverClient;

// The ACPI transition parameters a family 0Fh operating-point request carries.
struct TransitionParameters {
    std::uint32_t vst = 2;            // voltage stabilisation time
    std::uint32_t rvo = 2;            // ramp voltage offset
    std::uint32_t irt = 3;            // isochronous relief time
    std::uint32_t pllLockTime = 400;
    std::uint32_t mvs = 0;            // maximum voltage step
    bool operator==(const TransitionParameters&) const = default;
};

// P-state registers of family 0Fh: FID and VID from C001_0042h; transitions
// go through the tools driver's P-state transition request, on a connection
// of this object's own.
class Family0FhPstateRegisters final : public PstateRegisters {
public:
    // Opens the driver connection on `devices`; throws HardwareAccessError
    // ("ORV Tools Driver failed to load.") when it cannot. A transition runs on
    // the core's processor through `placement` unless its caller says noPin.
    Family0FhPstateRegisters(platform::ToolsDeviceOpener& devices, platform::ProcessorPlacement& placement,
                             MsrAccess* msr, const CoreInfo& core, CoreIdentity* identity);
    ~Family0FhPstateRegisters() override;

    PstateRecord currentOperatingPoint(bool noPin) override;
    bool goToOperatingPoint(const PstateRecord& record, bool noPin) override;
    float coreVoltage(const PstateRecord& record) override;
    int frequencyMhz(const PstateRecord& record) override;

    // Read-outs of C001_0042h.
    std::uint8_t maxFid();
    std::uint8_t maxVidCode();
    std::uint8_t startFid();
    // The FID of a frequency: (MHz - 800) / 100, truncated toward zero.
    static int fidFromFrequency(int mhz) { return (mhz - 800) / 100; }

    const TransitionParameters& transitionParameters() const { return parameters_; }
    void setTransitionParameters(const TransitionParameters& parameters) { parameters_ = parameters; }

    // The control value the transition request carries, and its companion word.
    std::uint32_t controlValue(const PstateRecord& record) const;
    static std::uint32_t companionWord(const PstateRecord& record) { return (record.vid & 0x3Fu) << 24; }

    int revisionIndex() const { return revisionIndex_; }

private:
    void readStatus(std::uint32_t& high, std::uint32_t& low);

    platform::ProcessorPlacement& placement_;
    int revisionIndex_;
    TransitionParameters parameters_;
    std::unique_ptr<ToolsDriverClient> client_;
};

} // namespace kestrune
