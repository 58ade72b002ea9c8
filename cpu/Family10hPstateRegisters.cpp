#include "cpu/Family10hPstateRegisters.h"

#include "cpu/CoreIdentity.h"
#include "hw/MsrAccess.h"
#include "hw/PciConfigAccess.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrune {

namespace {

float voltageOfCode(std::uint8_t vid) {
    // Codes 7Ch and above switch the regulator off.
    if (vid >= 0x7C) return 0.0f;
    return static_cast<float>(1.55 - 0.0125 * vid);
}

} // namespace

PstateRecord decodePstateLow(std::uint32_t low) {
    PstateRecord r;
    r.fid = static_cast<std::uint8_t>(low & 0x3F);
    r.did = static_cast<std::uint8_t>((low >> 6) & 0x7);
    r.vid = static_cast<std::uint8_t>((low >> 9) & 0x7F);
    r.nbDid = static_cast<std::uint8_t>((low >> 22) & 0x1);
    r.nbVid = static_cast<std::uint8_t>((low >> 25) & 0x7F);
    return r;
}

Family10hPstateRegisters::Family10hPstateRegisters(MsrAccess* msr, PciConfigAccess* pci, const CoreInfo& core,
                                                   CoreIdentity* identity)
    : PstateRegisters(msr, identity, core), pci_(pci) {}

std::optional<std::uint32_t> Family10hPstateRegisters::definitionMsrOfSoftware(std::uint32_t software) const {
    const auto boost = static_cast<std::uint32_t>(boostStates_);
    if (software >= kDefinitionMsrSpan - boost) return std::nullopt;
    return reg::kPstateDefinition0 + software + boost;
}

PstateRecord Family10hPstateRegisters::currentOperatingPoint(bool noPin) {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (usePstateMsrs_) {
        msr_->read(reg::kPstateStatus, high, low, 0, 0, noPin);
        // The status register counts software P-states; the definition is the hardware one.
        const std::uint32_t software = low & 7;
        const std::optional<std::uint32_t> definition = definitionMsrOfSoftware(software);
        high = low = 0;
        if (definition) msr_->read(*definition, high, low, 0, 0, noPin);
        PstateRecord r = decodePstateLow(low);
        r.pstate = static_cast<std::uint8_t>(software + static_cast<std::uint32_t>(boostStates_));
        return r;
    }
    msr_->read(reg::kOperatingPointStatus, high, low, 0, 0, noPin);
    PstateRecord r = decodePstateLow(low);
    r.pstate = static_cast<std::uint8_t>((low >> 16) & 7);
    return r;
}

bool Family10hPstateRegisters::goToOperatingPoint(const PstateRecord& record, bool noPin) {
    std::uint8_t expected = record.pstate;
    if (usePstateMsrs_) {
        // The control register counts software P-states. A boost state cannot be
        // asked for: software P0 is as far as a request goes, and the processor
        // boosts from there by itself, while the status register keeps showing P0.
        const int software = std::max(0, record.pstate - boostStates_);
        expected = static_cast<std::uint8_t>(software + boostStates_);
        msr_->write(reg::kPstateControl, 0, static_cast<std::uint32_t>(software) & 7u, 0, 0, noPin);
    } else {
        const std::uint32_t low = (record.fid & 0x3Fu) | (record.did & 7u) << 6 | (record.vid & 0x7Fu) << 9 |
                                  (record.pstate & 7u) << 16 | (record.nbDid & 1u) << 22 |
                                  static_cast<std::uint32_t>(record.nbVid) << 25;
        msr_->write(reg::kOperatingPointControl, 0, low, 0, 0, noPin);
    }
    for (int i = 0; i < kTransitionPolls; ++i) {
        if (currentOperatingPoint(noPin).pstate == expected) return true;
    }
    return false;
}

int Family10hPstateRegisters::frequencyMhz(const PstateRecord& record) {
    // The family is asked again on every call: the core's identity caches nothing.
    const int family = identity_ ? identity_->family() : -1;
    const int base = (record.fid + (family == 0x11 ? 8 : 16)) * 100;
    return static_cast<int>(base / std::ldexp(1.0, record.did));
}

float Family10hPstateRegisters::coreVoltage(const PstateRecord& record) {
    return voltageOfCode(record.vid);
}

float Family10hPstateRegisters::nbVoltage(const PstateRecord& record) {
    return voltageOfCode(record.nbVid);
}

int Family10hPstateRegisters::nbFrequencyMhz(const PstateRecord& record) {
    const std::uint32_t d4 = readNorthBridge(pci_, northBridgeDevice(), 3, 0xD4);
    if ((d4 & 0x20) == 0) return 800;
    return static_cast<int>(((d4 & 0x1F) + 4) * 200 / std::ldexp(1.0, record.nbDid));
}

std::uint8_t Family10hPstateRegisters::nbVidRegister() {
    return static_cast<std::uint8_t>((readNorthBridge(pci_, northBridgeDevice(), 3, 0xDC) >> 12) & 0x7F);
}

void Family10hPstateRegisters::setNbVidRegister(const PstateRecord& record) {
    if (!pci_) return;
    std::uint32_t dc = 0;
    pci_->read(0, northBridgeDevice(), 3, 0xDC, dc);
    dc = (dc & ~(0x7Fu << 12)) | (record.nbVid & 0x7Fu) << 12;
    pci_->write(0, northBridgeDevice(), 3, 0xDC, dc);
}

int Family10hPstateRegisters::memClockTable(int m, int column) {
    static constexpr std::array<std::array<short, 4>, 25> kTable{{
        {200, 266, 320, 400}, {200, 257, 300, 360}, {200, 250, 333, 400}, {200, 244, 314, 367},
        {200, 266, 300, 400}, {200, 260, 325, 371}, {200, 255, 311, 400}, {200, 250, 333, 375},
        {200, 266, 320, 400}, {200, 262, 309, 378}, {200, 257, 327, 400}, {200, 253, 317, 380},
        {200, 266, 333, 400}, {200, 263, 323, 382}, {200, 259, 314, 400}, {200, 256, 329, 383},
        {200, 266, 320, 400}, {200, 263, 333, 385}, {200, 260, 325, 400}, {200, 257, 318, 386},
        {200, 266, 329, 400}, {200, 264, 322, 387}, {200, 261, 333, 400}, {200, 258, 326, 388},
        {200, 266, 320, 400},
    }};
    if (m < 8 || m > 32 || column < 0 || column > 3) return 0;
    return kTable[static_cast<std::size_t>(m - 8)][static_cast<std::size_t>(column)];
}

int Family10hPstateRegisters::memClockMhz() {
    const std::uint32_t d = readNorthBridge(pci_, northBridgeDevice(), 2, 0x94) & 0xFF;
    const std::uint32_t p = readNorthBridge(pci_, northBridgeDevice(), 3, 0xD4);
    const int m = (p & 0x40) ? static_cast<int>(p & 0x3F) + 8 : 16;
    if ((d & 0x8) == 0) return 0;
    return memClockTable(m, static_cast<int>(d & 7));
}

} // namespace kestrune
