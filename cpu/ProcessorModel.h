#pragma once

#include "acpi/PstatePackageSource.h"
#include "cpu/CoreIdentity.h"
#include "cpu/HardwarePlatform.h"
#include "cpu/LinkFrequencySource.h"
#include "cpu/PstateListBuilder.h"
#include "cpu/PstateRecord.h"
#include "cpu/UserMessages.h"
#include "power/PowerSchemeControl.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class Family10hPstateListBuilder;
class Family10hPstateRegisters;

// Bits of a node's north-bridge registers kept at start-up and put back by the
// teardown after a failed start-up.
struct SavedNodeBits {
    std::uint8_t a0Bit29 = 0;      // F3xA0 bit 29
    std::uint8_t a0Bits13to11 = 0; // F3xA0 bits 13:11
    std::uint8_t d8Bits6to4 = 0;   // F3xD8 bits 6:4
    std::uint8_t d8Bits2to0 = 0;   // F3xD8 bits 2:0
    bool operator==(const SavedNodeBits&) const = default;
};

// The processor as the display sees it: one identity, P-state list builder
// (holding the core's P-state registers) and P-state list per core, and the
// answers to every question a widget asks. A core without an object in a map
// gets the neutral answer (0, 0.0, an all-zero record, an empty list, -1).
//
// Everything public here is a query or an operation on the machine; the
// containers behind them are private. Start-up and teardown fill the model
// through Assembly (cpu/PlatformAssembly.h).
class ProcessorModel {
public:
    explicit ProcessorModel(HardwarePlatform& hardware);
    ~ProcessorModel();
    ProcessorModel(const ProcessorModel&) = delete;
    ProcessorModel& operator=(const ProcessorModel&) = delete;

    class Assembly;

    // Queries, read from the hardware again on every call.
    PstateRecord currentPstate(const CoreInfo* core);
    int frequencyMhz(const CoreInfo* core, const PstateRecord& record);
    float coreVoltage(const CoreInfo* core, const PstateRecord& record);
    // The north bridge as the first core's registers decode it; families 10h and up.
    int nbFrequencyMhz(const PstateRecord& record);
    float nbVoltage(const PstateRecord& record);
    // Family 11h only.
    float nbVoltageOfCore(const CoreInfo* core);
    int memClockMhz(const CoreInfo* core);
    std::vector<PstateRecord> pstateList(const CoreInfo* core) const;
    bool nodeF3xA0Bit8(int node) const;
    // The node's boost states as start-up read them (cpu/BoostStates.h); 0 for a node without.
    int boostStates(int node) const;
    int familyOf(const CoreInfo* core) const;
    // Nothing when the core has no identity; otherwise the name string as the
    // processor reports it, leading blanks included.
    std::optional<std::string> brandString(const CoreInfo* core) const;
    // Reads every processor's times once, for the utilization() calls that follow:
    // a display calls it once per tick, then asks each core. A core asked again
    // without it reads a fresh sample itself, so its value is still its load since
    // its previous call, at the cost of one read of every processor.
    void sampleProcessorTimes();
    // The core's load in percent since the last call for it; -1 when unknown.
    int utilization(const CoreInfo* core);

    // Widgets address a core as (node index, index in node).
    // The OS processor index of that core, or -1 when the slot is empty.
    int coreAt(int row, int column) const;
    const CoreInfo* findCore(int osIndex) const;

    // Queries about what start-up found; they read no hardware.
    const ProcessorTopology& topology() const;
    // The core's identity; null when it has none.
    const CoreIdentity* identity(const CoreInfo* core) const;
    // Family and revision index of the first core in APIC order; -1 before start-up set them.
    int processorFamily() const { return processorFamily_; }
    int revisionIndex() const { return revisionIndex_; }
    // The core's P-state list builder (with its registers), its ACPI P-state
    // package source; null when it has none.
    const PstateListBuilder* builder(const CoreInfo* core) const;
    const PstatePackageSource* acpiReader(const CoreInfo* core) const;
    // The HyperTransport link map; null before start-up made it.
    const LinkFrequencySource* linkMap() const { return linkMap_.get(); }
    // The power-scheme object while the model holds it: null when the operating
    // system has none, and after takePowerSchemes.
    PowerSchemeControl* powerSchemes() const { return powerSchemes_.get(); }

    // Every core must be able to change P-states. Otherwise tells the user
    // which cores cannot and answers false.
    bool supportCheck(UserMessages& messages);

    // Chooses the core's P-state list, falling back from source to source.
    // True only when the requested source itself gave the list.
    bool setPstateList(const CoreInfo* core, PstateListType type);
    void restoreDefinitions();
    void saveHardwareState();
    void restoreHardwareState();

    // The power-scheme object; the main window takes it over.
    std::unique_ptr<PowerSchemeControl> takePowerSchemes() { return std::move(powerSchemes_); }

private:
    PstateListBuilder* builderOf(const CoreInfo* core) const;
    // The family 10h builder of a core: the one place that knows the family
    // decides which kind of builder start-up made. Null below family 10h.
    Family10hPstateListBuilder* builder10hOf(const CoreInfo* core) const;
    Family10hPstateRegisters* firstRegisters10h() const;
    CoreIdentity* identityOf(const CoreInfo* core) const;
    int firstCoreFamily() const;
    bool readNorthBridge(int node, std::uint8_t function, std::uint8_t reg, std::uint32_t& value) const;
    bool writeNorthBridge(int node, std::uint8_t function, std::uint8_t reg, std::uint32_t value) const;

    HardwarePlatform* hardware_;  // not owned
    std::unique_ptr<LinkFrequencySource> linkMap_;
    std::unique_ptr<PowerSchemeControl> powerSchemes_;
    std::u16string savedScheme_;
    int processorFamily_ = -1;
    int revisionIndex_ = -1;
    PerCore<std::unique_ptr<CoreIdentity>> identities_;
    PerCore<std::unique_ptr<PstateListBuilder>> builders_;
    PerCore<std::unique_ptr<PstatePackageSource>> acpiReaders_;
    PerCore<std::vector<PstateRecord>> lists_;
    PerCore<std::vector<PstateRecord>> savedDefinitions_;
    PerCore<PstateRecord> savedOperatingPoints_;
    std::vector<SavedNodeBits> savedNodeBits_;
    std::vector<bool> nodeA0Bit8_;
    std::vector<int> nodeBoostStates_;
    std::uint8_t savedNbVid_ = 0;
};

} // namespace kestrune
