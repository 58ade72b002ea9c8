#include "cpu/Family0FhPstateRegisters.h"

#include "cpu/CoreIdentity.h"
#include "hw/HardwareAccessError.h"
#include "hw/MsrAccess.h"
#include "hw/ScopedPin.h"
#include "hw/ToolsDriverClient.h"

#include <new>

namespace kestrune {

Family0FhPstateRegisters::Family0FhPstateRegisters(platform::ToolsDeviceOpener& devices,
                                                   platform::ProcessorPlacement& placement, MsrAccess* msr,
                                                   const CoreInfo& core, CoreIdentity* identity)
    : PstateRegisters(msr, identity, core),
      placement_(placement),
      revisionIndex_(identity ? identity->revisionIndex() : -1) {
    try {
        client_ = std::make_unique<ToolsDriverClient>(devices);
    } catch (const std::bad_alloc&) {
        throw HardwareAccessError("Out of memory.");
    }
    if (!client_->open()) throw HardwareAccessError("ORV Tools Driver failed to load.");
}

Family0FhPstateRegisters::~Family0FhPstateRegisters() {
    // The client does not close itself.
    if (client_) client_->close();
}

void Family0FhPstateRegisters::readStatus(std::uint32_t& high, std::uint32_t& low) {
    high = low = 0;
    msr_->read(reg::kFidVidStatus, high, low, 0, 0, false);
}

PstateRecord Family0FhPstateRegisters::currentOperatingPoint(bool noPin) {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    msr_->read(reg::kFidVidStatus, high, low, 0, 0, noPin);
    PstateRecord r;
    r.fid = static_cast<std::uint8_t>(low & 0x3F);
    r.vid = static_cast<std::uint8_t>(high & 0x3F);
    return r;
}

std::uint8_t Family0FhPstateRegisters::maxFid() {
    std::uint32_t high, low;
    readStatus(high, low);
    return static_cast<std::uint8_t>((low >> 16) & 0x3F);
}

std::uint8_t Family0FhPstateRegisters::maxVidCode() {
    std::uint32_t high, low;
    readStatus(high, low);
    return static_cast<std::uint8_t>((high >> 16) & 0x3F);
}

std::uint8_t Family0FhPstateRegisters::startFid() {
    std::uint32_t high, low;
    readStatus(high, low);
    return static_cast<std::uint8_t>((low >> 8) & 0x3F);
}

int Family0FhPstateRegisters::frequencyMhz(const PstateRecord& record) {
    const int fid = record.fid;
    if (fid > 42) return 0;
    if (revisionIndex_ <= 4) {
        // The older encoding has even FIDs only.
        if (fid & 1) return 0;
        return (fid / 2 + 4) * 200;
    }
    return static_cast<int>(((fid >> 1) + 4 + 0.5 * (fid & 1)) * 200);
}

float Family0FhPstateRegisters::coreVoltage(const PstateRecord& record) {
    const int vid = record.vid;
    if (revisionIndex_ <= 4 ? vid >= 31 : vid > 63) return 0.0f;
    if (vid <= 31) return static_cast<float>(1.55 - 0.025 * vid);
    return static_cast<float>(0.7625 - 0.0125 * (vid - 32));
}

std::uint32_t Family0FhPstateRegisters::controlValue(const PstateRecord& record) const {
    return (record.fid & 0x3Fu) | (record.vid & 0x1Fu) << 6 | (parameters_.vst & 0x7Fu) << 11 |
           (parameters_.mvs & 0x3u) << 18 | ((parameters_.pllLockTime / 200) & 0x7Fu) << 20 | 1u << 27 |
           (parameters_.rvo & 0x3u) << 28 | (parameters_.irt & 0x3u) << 30;
}

bool Family0FhPstateRegisters::goToOperatingPoint(const PstateRecord& record, bool noPin) {
    const std::uint32_t control = controlValue(record);
    // Bit 27 of the control value is always set, so the full six-bit VID travels in the companion word.
    const std::uint32_t companion = companionWord(record);
    std::uint32_t reached = 0;
    bool ok;
    {
        ScopedPin pin(placement_, core_.osProcessorIndex, noPin);
        ok = client_->pstateTransition(companion, control, reached);
    }
    if (!ok) return false;
    return (reached & 0x3F) == record.fid && ((reached >> 6) & 0x3F) == record.vid;
}

} // namespace kestrune
