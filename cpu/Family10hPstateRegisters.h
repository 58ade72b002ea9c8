#pragma once

#include "cpu/PstateRegisters.h"

#include <optional>

namespace kestrune {

class PciConfigAccess;

// Decodes the LOW half of a P-state definition or operating-point register:
// FID 5:0, DID 8:6, VID 15:9, NB DID 22, NB VID 31:25. The P-state number and
// the ACPI fields stay 0.
PstateRecord decodePstateLow(std::uint32_t low);

// P-state registers of families 10h and up (10h, 11h and any later family).
class Family10hPstateRegisters final : public PstateRegisters {
public:
    Family10hPstateRegisters(MsrAccess* msr, PciConfigAccess* pci, const CoreInfo& core, CoreIdentity* identity);

    PstateRecord currentOperatingPoint(bool noPin) override;
    bool goToOperatingPoint(const PstateRecord& record, bool noPin) override;
    float coreVoltage(const PstateRecord& record) override;
    int frequencyMhz(const PstateRecord& record) override;

    // True: the current P-state comes from C001_0063h and its definition MSR, and
    // transitions go through C001_0062h. False: the operating-point registers
    // C001_0070h and C001_0071h are used.
    void setUsePstateMsrs(bool use) { usePstateMsrs_ = use; }
    bool usePstateMsrs() const { return usePstateMsrs_; }

    // The boost states of the core's node (cpu/BoostStates.h), set once at start-up.
    // Records carry hardware P-state numbers, the number of their definition
    // register; the status and control registers count software P-states.
    void setBoostStates(int count) { boostStates_ = count; }
    int boostStates() const { return boostStates_; }
    // The definition register of software P-state `software`; none beyond C001_006Bh.
    std::optional<std::uint32_t> definitionMsrOfSoftware(std::uint32_t software) const;

    float nbVoltage(const PstateRecord& record);
    int nbFrequencyMhz(const PstateRecord& record);
    // F3xDC bits 18:12 (family 11h).
    std::uint8_t nbVidRegister();
    void setNbVidRegister(const PstateRecord& record);
    // The memory clock of a family 11h node, from F2x94 and F3xD4; 0 when not valid.
    int memClockMhz();

    // How many times goToOperatingPoint reads the current operating point before it gives up.
    static constexpr int kTransitionPolls = 1024;

    // C001_0064h to C001_006Bh: a P-state number beyond them names no definition register.
    static constexpr std::uint32_t kDefinitionMsrSpan = 8;

    // The table behind memClockMhz: row m (8..32), column F2x94 bits 2:0 (0..3); 0 outside.
    static int memClockTable(int m, int column);

private:

    PciConfigAccess* pci_;
    bool usePstateMsrs_ = true;
    int boostStates_ = 0;
};

} // namespace kestrune
