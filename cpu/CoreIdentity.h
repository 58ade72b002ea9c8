#pragma once

#include "hw/CpuidAccess.h"
#include "hw/ProcessorTopology.h"

#include <cstddef>

namespace kestrune {

class PciConfigAccess;

// What one core is: family, model, stepping, revision, vendor, brand and
// whether it can change P-states. Every query runs CPUID again on the core's
// own processor; nothing is cached.
class CoreIdentity {
public:
    CoreIdentity(CpuidAccess* cpuid, const CoreInfo* core, PciConfigAccess* pci)
        : cpuid_(cpuid), core_(core), pci_(pci) {}

    // 6, 0Fh, 10h, 11h, 12h or 13h; any other family is -1.
    int family() const;
    int model() const;
    int stepping() const;
    // The encoding generation: selects voltage and frequency formulas on family 0Fh.
    int revisionIndex() const;
    bool isVendorOrv() const;
    bool isGenuineIntel() const;
    // Copies the processor name string, up to and including its first zero byte,
    // into `dest`, which must hold at least 49 bytes.
    void brandString(char* dest) const;
    bool canTransitionPstates() const;
    // CPUID 8000_0007h EDX bit 9: the core has boost states above its fastest software P-state.
    bool hasCorePerformanceBoost() const;

    const CoreInfo* core() const { return core_; }
    PciConfigAccess* pci() const { return pci_; }

    // Pure decoders of CPUID leaf 1 EAX, shared with the support test.
    static int familyOf(std::uint32_t signature);
    static int modelOf(std::uint32_t signature);

private:
    CpuidResult leaf(std::uint32_t number) const;
    bool vendorIs(const char (&vendor)[13]) const;

    CpuidAccess* cpuid_;
    const CoreInfo* core_;
    PciConfigAccess* pci_;
};

// The quick test main makes before anything else exists: the family of OS
// processor 0 is above 6.
bool isProcessorSupported(platform::ProcessorPlacement& os);

} // namespace kestrune
