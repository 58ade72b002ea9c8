#pragma once

#include "cpu/Family10hPstateRegisters.h"
#include "cpu/PstateListBuilder.h"

namespace kestrune {

// Lists of families 10h and up: the ACPI _PSS package checked against the
// P-state definition MSRs, the enabled MSRs themselves, or the north bridge's
// function-4 P-state registers (which are then written into the MSRs).
class Family10hPstateListBuilder final : public PstateListBuilder {
public:
    // Decides at once whether P-state 1 needs the write protection sequence,
    // which reads MSR C001_001Fh, F4x1E4 and C001_0065h.
    Family10hPstateListBuilder(std::unique_ptr<Family10hPstateRegisters> registers, MsrAccess* msr,
                               const CoreInfo& core, CoreIdentity* identity, PstatePackageSource* pss,
                               PciConfigAccess* pci, LinkFrequencySource* links, PstatePackageSource* xpss = nullptr);

    std::vector<PstateRecord> buildList(PstateListType type) override;

    // Writes the record into the definition MSR of its P-state and sets the
    // enable bit to `enable` (with enable false the definition stays as it was).
    void writeDefinition(const PstateRecord& record, bool enable);

    // The registers this builder was made with, as what they are.
    Family10hPstateRegisters& registers10h() const { return static_cast<Family10hPstateRegisters&>(*registers_); }

    bool p1Workaround() const { return p1Workaround_; }
    int family() const { return family_; }
    int pstateMsrCount() const { return pstateMsrCount(family_); }
    // 10h: 5; 11h and 12h: 8; any other family: none known.
    static int pstateMsrCount(int family);

private:
    std::vector<PstateRecord> packageList(PstatePackageSource* source);
    std::vector<PstateRecord> msrList();
    std::vector<PstateRecord> configRegisterList();
    bool decideP1Workaround();
    // Bit 33 of C001_001Fh opens the north bridge's P-state registers for the protection sequence.
    void openConfigAccess();
    void restoreConfigAccess();
    std::uint32_t readPciExt(std::uint8_t function, std::uint16_t offset);

    int family_;
    bool p1Workaround_ = false;
    bool savedBit33_ = false;
};

} // namespace kestrune
