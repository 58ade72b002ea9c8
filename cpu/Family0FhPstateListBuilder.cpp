#include "cpu/Family0FhPstateListBuilder.h"

#include "acpi/PstatePackageSource.h"
#include "cpu/CoreIdentity.h"
#include "cpu/LinkFrequencySource.h"

#include <algorithm>

namespace kestrune {

Family0FhPstateListBuilder::Family0FhPstateListBuilder(std::unique_ptr<Family0FhPstateRegisters> registers,
                                                       MsrAccess* msr, const CoreInfo& core, CoreIdentity* identity,
                                                       PstatePackageSource* pss, PciConfigAccess* pci,
                                                       LinkFrequencySource* links, PstatePackageSource* xpss)
    : PstateListBuilder(std::move(registers), msr, identity, pss, xpss, core, pci, links),
      revisionIndex_(identity ? identity->revisionIndex() : -1) {}

std::vector<PstateRecord> Family0FhPstateListBuilder::buildList(PstateListType type) {
    switch (type) {
    case PstateListType::AcpiPss:
        return packageList(pss_);
    case PstateListType::AcpiXpss:
        return packageList(xpss_);
    case PstateListType::Synthesized:
        return synthesizeList();
    default:
        reportDiagnostic(diag::kInvalidListType);
        return {};
    }
}

std::vector<PstateRecord> Family0FhPstateListBuilder::packageList(PstatePackageSource* source) {
    std::vector<PssEntry> entries;
    std::vector<PstateRecord> list;
    if (!readPackage(source, entries)) return list;
    Family0FhPstateRegisters& regs = registers0F();
    TransitionParameters parameters = regs.transitionParameters();
    for (const PssEntry& e : entries) {
        const std::uint32_t c = e.control;
        const std::uint32_t s = e.status;
        PstateRecord r;
        r.fid = static_cast<std::uint8_t>(c & 0x3F);
        // The newer parts report the full six-bit VID in the status value, when the
        // control value says so and the status value's top bits are clear.
        if (revisionIndex_ >= 5 && (c & (1u << 27)) != 0 && (s & 0xE0000000u) == 0) {
            r.vid = static_cast<std::uint8_t>((s >> 6) & 0x3F);
        } else {
            r.vid = static_cast<std::uint8_t>((c >> 6) & 0x1F);
        }
        r.powerMw = e.power;
        r.latencyUs = e.latency;
        r.busMasterLatencyUs = e.busMasterLatency;
        r.acpiControl = c;
        r.acpiStatus = s;

        // Every entry carries them; the last entry's values are the ones that stay.
        parameters.vst = (c >> 11) & 0x7F;
        parameters.rvo = (c >> 28) & 0x3;
        parameters.irt = c >> 30;
        parameters.pllLockTime = ((c >> 20) & 0x7F) * 200;
        parameters.mvs = (c >> 18) & 0x3;
        regs.setTransitionParameters(parameters);

        if (regs.frequencyMhz(r) != static_cast<std::int64_t>(e.frequency)) {
            reportDiagnostic(diag::kPssFrequencyMismatch);
        }
        list.push_back(r);
    }
    return list;
}

std::vector<PstateRecord> Family0FhPstateListBuilder::synthesizeList() {
    Family0FhPstateRegisters& regs = registers0F();
    std::vector<PstateRecord> list;

    int minimum = kDefaultMinimumMhz;
    if (links_) {
        // A node whose link could not be found reports 0 MHz; a list reaching down
        // to 0 MHz would end in a FID that decodes to nothing, so the default stays.
        const int link = links_->maxLinkFrequencyMhz(core_.node ? core_.node->nodeIndex : 0);
        if (link > 0) minimum = link;
    }

    // A link slower than 800 MHz (FID 0, the lowest frequency) would give a negative FID.
    const int lowFid = std::max(0, Family0FhPstateRegisters::fidFromFrequency(minimum));
    int fid = regs.maxFid();
    const auto vid = static_cast<std::uint8_t>(regs.maxVidCode() + 2);
    if (fid >= 42) fid = regs.startFid();
    const int floor = minimum == 1000 ? 1800 : 1600;

    auto entry = [vid](int f) {
        PstateRecord r;
        r.fid = static_cast<std::uint8_t>(f);
        r.vid = vid;
        return r;
    };
    // Stepping down by two from an odd or small FID can pass below FID 0: that is no frequency at all.
    auto frequencyOf = [&](int f) { return f < 0 ? 0 : regs.frequencyMhz(entry(f)); };

    int f = frequencyOf(fid);
    if (f < minimum) return list;
    for (int k = 0; f >= floor && k < 6; ++k) {
        list.push_back(entry(fid));
        fid -= 2;
        f = frequencyOf(fid);
        if (f < minimum) return list;
    }
    list.push_back(entry(lowFid));
    return list;
}

} // namespace kestrune
