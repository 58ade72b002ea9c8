#pragma once

#include "cpu/Family0FhPstateRegisters.h"
#include "cpu/PstateListBuilder.h"

namespace kestrune {

// Family 0Fh lists: the ACPI _PSS package, or one synthesized from the
// processor's maximum FID and VID and the node's HyperTransport link speed.
class Family0FhPstateListBuilder final : public PstateListBuilder {
public:
    Family0FhPstateListBuilder(std::unique_ptr<Family0FhPstateRegisters> registers, MsrAccess* msr,
                               const CoreInfo& core, CoreIdentity* identity, PstatePackageSource* pss,
                               PciConfigAccess* pci, LinkFrequencySource* links, PstatePackageSource* xpss = nullptr);

    std::vector<PstateRecord> buildList(PstateListType type) override;
    std::vector<PstateRecord> synthesizeList();

    // The lowest frequency of a synthesized list when no link speed is known.
    static constexpr int kDefaultMinimumMhz = 1600;

private:
    std::vector<PstateRecord> packageList(PstatePackageSource* source);
    Family0FhPstateRegisters& registers0F() const { return static_cast<Family0FhPstateRegisters&>(*registers_); }

    int revisionIndex_;
};

} // namespace kestrune
