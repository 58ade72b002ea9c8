#pragma once

#include "cpu/NorthBridge.h"
#include "cpu/PstateRecord.h"
#include "cpu/PstateRegisters.h"
#include "hw/ProcessorTopology.h"

#include <memory>
#include <vector>

namespace kestrune {

class CoreIdentity;
class LinkFrequencySource;
class MsrAccess;
class PciConfigAccess;
class PstatePackageSource;
struct PssEntry;

// Where a core's P-state list comes from.
enum class PstateListType {
    AcpiPss = 1,          // the core's ACPI _PSS package, checked against the P-state registers
    AcpiXpss = 2,         // an extended package; no source of it is ever attached
    Synthesized = 3,      // family 0Fh: made from C001_0042h and the HyperTransport link speed
    PstateMsrs = 4,       // families 10h and up: the enabled P-state definition MSRs
    ConfigRegisters = 5,  // families 10h and up: the north bridge's F4x1E0 registers, written into the MSRs
};

// Diagnostic lines written to the standard error stream.
namespace diag {
inline constexpr const char* kPssOpenFailed = "Failed opening PSS class object.\n";
inline constexpr const char* kPssDisabledPstate = "PSS package refrences disabled P-state register.\n";
inline constexpr const char* kPssFrequencyMismatch = "PSS package frequency does not match P-state register.\n";
inline constexpr const char* kInvalidListType = "Invalid P-state list type specified.\n";
} // namespace diag

// Builds one core's P-state lists from the sources its family has. Holds the
// core's P-state registers; nothing else it is given belongs to it.
class PstateListBuilder {
public:
    PstateListBuilder(std::unique_ptr<PstateRegisters> registers, MsrAccess* msr, CoreIdentity* identity,
                      PstatePackageSource* pss, PstatePackageSource* xpss, const CoreInfo& core,
                      PciConfigAccess* pci, LinkFrequencySource* links)
        : registers_(std::move(registers)),
          msr_(msr),
          identity_(identity),
          pss_(pss),
          xpss_(xpss),
          core_(core),
          pci_(pci),
          links_(links) {}
    virtual ~PstateListBuilder() = default;
    PstateListBuilder(const PstateListBuilder&) = delete;
    PstateListBuilder& operator=(const PstateListBuilder&) = delete;

    // An empty list when the source yields nothing; a type the family does not
    // have writes "Invalid P-state list type specified." and yields nothing.
    virtual std::vector<PstateRecord> buildList(PstateListType type) = 0;
    virtual bool goToOperatingPoint(const PstateRecord& record, bool noPin) {
        return registers_->goToOperatingPoint(record, noPin);
    }

    PstateRegisters& registers() const { return *registers_; }

protected:
    // Reads the package of this core's OS processor index from `source`. False
    // (after the diagnostic) when the source reports failure; no source is no
    // package and no diagnostic.
    bool readPackage(PstatePackageSource* source, std::vector<PssEntry>& entries);
    std::uint8_t northBridgeDevice() const { return kestrune::northBridgeDevice(core_); }

    std::unique_ptr<PstateRegisters> registers_;
    MsrAccess* msr_;
    CoreIdentity* identity_;
    PstatePackageSource* pss_;
    PstatePackageSource* xpss_;
    CoreInfo core_;
    PciConfigAccess* pci_;
    LinkFrequencySource* links_;
};

// Writes one diagnostic line to the standard error stream.
void reportDiagnostic(const char* line);

} // namespace kestrune
