#include "cpu/Family10hPstateListBuilder.h"

#include "acpi/PstatePackageSource.h"
#include "cpu/CoreIdentity.h"
#include "hw/MsrAccess.h"
#include "hw/PciConfigAccess.h"

namespace kestrune {

namespace {

constexpr std::uint32_t kEnableBit = 1u << 31;  // bit 63 of a definition MSR, in its HIGH half
constexpr std::uint32_t kBit33 = 1u << 1;       // in the HIGH half of C001_001Fh
constexpr std::uint32_t kBit36 = 1u << 4;

} // namespace

Family10hPstateListBuilder::Family10hPstateListBuilder(std::unique_ptr<Family10hPstateRegisters> registers,
                                                       MsrAccess* msr, const CoreInfo& core, CoreIdentity* identity,
                                                       PstatePackageSource* pss, PciConfigAccess* pci,
                                                       LinkFrequencySource* links, PstatePackageSource* xpss)
    : PstateListBuilder(std::move(registers), msr, identity, pss, xpss, core, pci, links),
      family_(identity ? identity->family() : -1) {
    p1Workaround_ = decideP1Workaround();
}

int Family10hPstateListBuilder::pstateMsrCount(int family) {
    switch (family) {
    case 0x10: return 5;
    case 0x11:
    case 0x12: return 8;
    default: return 0;
    }
}

std::uint32_t Family10hPstateListBuilder::readPciExt(std::uint8_t function, std::uint16_t offset) {
    std::uint32_t value = 0;
    if (pci_) pci_->extRead32(0, 0, northBridgeDevice(), function, offset, value);
    return value;
}

void Family10hPstateListBuilder::openConfigAccess() {
    std::uint32_t high = 0, low = 0;
    msr_->read(reg::kHardwareConfig, high, low, 0, 0, false);
    savedBit33_ = (high & kBit33) != 0;
    msr_->write(reg::kHardwareConfig, high | kBit33, low, 0, 0, false);
}

void Family10hPstateListBuilder::restoreConfigAccess() {
    std::uint32_t high = 0, low = 0;
    msr_->read(reg::kHardwareConfig, high, low, 0, 0, false);
    high = savedBit33_ ? (high | kBit33) : (high & ~kBit33);
    msr_->write(reg::kHardwareConfig, high, low, 0, 0, false);
}

bool Family10hPstateListBuilder::decideP1Workaround() {
    if (family_ != 0x11 || !identity_) return false;
    const int model = identity_->model();
    const int stepping = identity_->stepping();
    if (!(((model == 3 || model == 4) && stepping >= 1) || model > 4)) return false;
    // The protection sequence goes through the north bridge; without PCI access it cannot run.
    if (!pci_) return false;
    std::uint32_t high = 0, low = 0;
    msr_->read(reg::kHardwareConfig, high, low, 0, 0, false);
    if ((high & kBit36) == 0) return false;

    openConfigAccess();
    const std::uint32_t config = readPciExt(4, 0x1E4);
    std::uint32_t p1High = 0, p1Low = 0;
    msr_->read(reg::kPstateDefinition0 + 1, p1High, p1Low, 0, 0, false);
    restoreConfigAccess();
    // FID 5:0, DID 8:6 and VID 15:9 of the two copies of P-state 1.
    return ((config ^ p1Low) & 0xFFFF) != 0;
}

void Family10hPstateListBuilder::writeDefinition(const PstateRecord& record, bool enable) {
    if (record.pstate >= pstateMsrCount()) return;
    const bool protect = p1Workaround_ && record.pstate == 1;
    const std::uint8_t device = northBridgeDevice();
    std::uint32_t keptF3x64 = 0;
    std::uint32_t keptF4x1E4 = 0;
    if (protect) {
        openConfigAccess();
        pci_->read(0, device, 3, 0x64, keptF3x64);
        pci_->write(0, device, 3, 0x64, keptF3x64 & ~1u);
        pci_->extRead32(0, 0, device, 4, 0x1E4, keptF4x1E4);
        restoreConfigAccess();
    }

    const std::uint32_t msr = reg::kPstateDefinition0 + record.pstate;
    std::uint32_t high = 0, low = 0;
    msr_->read(msr, high, low, 0, 0, false);
    high = enable ? (high | kEnableBit) : (high & ~kEnableBit);
    if (enable) {
        low = (record.fid & 0x3Fu) | (record.did & 7u) << 6 | (record.vid & 0x7Fu) << 9 | (record.nbDid & 1u) << 22 |
              static_cast<std::uint32_t>(record.nbVid) << 25 | (low & 0x01BF0000u);
    }
    msr_->write(msr, high, low, 0, 0, false);

    if (protect) {
        openConfigAccess();
        pci_->extWrite32(0, 0, device, 4, 0x1E4, keptF4x1E4);
        pci_->write(0, device, 3, 0x64, keptF3x64);
        restoreConfigAccess();
    }
}

std::vector<PstateRecord> Family10hPstateListBuilder::buildList(PstateListType type) {
    switch (type) {
    case PstateListType::AcpiPss:
        return packageList(pss_);
    case PstateListType::AcpiXpss:
        return packageList(xpss_);
    case PstateListType::PstateMsrs:
        return msrList();
    case PstateListType::ConfigRegisters:
        return configRegisterList();
    default:
        reportDiagnostic(diag::kInvalidListType);
        return {};
    }
}

std::vector<PstateRecord> Family10hPstateListBuilder::packageList(PstatePackageSource* source) {
    std::vector<PssEntry> entries;
    std::vector<PstateRecord> list;
    if (!readPackage(source, entries)) return list;
    const Family10hPstateRegisters& registers = registers10h();
    for (const PssEntry& e : entries) {
        // Firmware names the P-state by its control value, a software P-state number.
        // One beyond the definition MSRs would make us read some unrelated register,
        // so it counts as disabled.
        const std::optional<std::uint32_t> definition = registers.definitionMsrOfSoftware(e.control);
        std::uint32_t high = 0, low = 0;
        if (definition) msr_->read(*definition, high, low, 0, 0, false);
        if ((high & kEnableBit) == 0) {
            reportDiagnostic(diag::kPssDisabledPstate);
            continue;
        }
        PstateRecord r = decodePstateLow(low);
        r.pstate = static_cast<std::uint8_t>(*definition - reg::kPstateDefinition0);
        r.powerMw = e.power;
        r.latencyUs = e.latency;
        r.busMasterLatencyUs = e.busMasterLatency;
        r.acpiControl = e.control;
        r.acpiStatus = e.status;
        if (registers_->frequencyMhz(r) != static_cast<std::int64_t>(e.frequency)) {
            reportDiagnostic(diag::kPssFrequencyMismatch);
        }
        list.push_back(r);
    }
    return list;
}

std::vector<PstateRecord> Family10hPstateListBuilder::msrList() {
    std::vector<PstateRecord> list;
    const int count = pstateMsrCount();
    for (int n = 0; n < count; ++n) {
        std::uint32_t high = 0, low = 0;
        msr_->read(reg::kPstateDefinition0 + static_cast<std::uint32_t>(n), high, low, 0, 0, false);
        if ((high & kEnableBit) == 0) continue;
        PstateRecord r = decodePstateLow(low);
        r.pstate = static_cast<std::uint8_t>(n);
        list.push_back(r);
    }
    return list;
}

std::vector<PstateRecord> Family10hPstateListBuilder::configRegisterList() {
    std::vector<PstateRecord> list;
    if (!pci_) return list;
    const int count = pstateMsrCount();
    for (int n = 0; n < count; ++n) {
        const std::uint32_t c = readPciExt(4, static_cast<std::uint16_t>(0x1E0 + 4 * n));
        if ((c & (1u << 27)) == 0) continue;
        PstateRecord r;
        r.fid = static_cast<std::uint8_t>(c & 0x3F);
        r.did = static_cast<std::uint8_t>((c >> 6) & 0x7);
        r.vid = static_cast<std::uint8_t>((c >> 9) & 0x7F);
        r.nbDid = static_cast<std::uint8_t>((c >> 16) & 0x1);
        r.pstate = static_cast<std::uint8_t>(n);
        if (family_ == 0x10) {
            const std::uint32_t v = readPciExt(4, 0x1F4);
            r.nbVid = static_cast<std::uint8_t>((r.nbDid == 0 ? v : v >> 7) & 0x7F);
        } else {
            r.nbVid = static_cast<std::uint8_t>((readNorthBridge(pci_, northBridgeDevice(), 3, 0xDC) >> 12) & 0x7F);
        }
        writeDefinition(r, true);
        list.push_back(r);
    }
    return list;
}

} // namespace kestrune
