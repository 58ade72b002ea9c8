#pragma once

#include "cpu/HardwarePlatform.h"
#include "cpu/ProcessorModel.h"

#include <memory>
#include <utility>

namespace kestrune {

// The one way into the hardware registry's and the model's containers: for the
// code that assembles the machine's objects (start-up and teardown in
// cpu/PlatformStartup.cpp) and for test rigs that assemble them from fakes.
// Everything else reads them through their queries.
//
// A per-core set* stores the object under the core, replacing any it held; most
// return it, so that the assembler can hand it on to the objects built after it.

class HardwarePlatform::Assembly {
public:
    explicit Assembly(HardwarePlatform& hardware) : hardware_(hardware) {}

    // Not owned; teardown sets it back to null before the PCI access goes.
    void setPci(PciConfigAccess* pci) { hardware_.pci_ = pci; }

    PhysicalMemoryAccess* setMemory(const CoreInfo& core, std::unique_ptr<PhysicalMemoryAccess> object) {
        return put(hardware_.memory_, core, std::move(object));
    }
    IoPortAccess* setIoPorts(const CoreInfo& core, std::unique_ptr<IoPortAccess> object) {
        return put(hardware_.ioPorts_, core, std::move(object));
    }
    MsrAccess* setMsr(const CoreInfo& core, std::unique_ptr<MsrAccess> object) {
        return put(hardware_.msr_, core, std::move(object));
    }
    MmioAccess* setMmio(const CoreInfo& core, std::unique_ptr<MmioAccess> object) {
        return put(hardware_.mmio_, core, std::move(object));
    }
    CpuidAccess* setCpuid(const CoreInfo& core, std::unique_ptr<CpuidAccess> object) {
        return put(hardware_.cpuid_, core, std::move(object));
    }
    // The samplers made on the one it replaces go with it.
    ProcessorTimesSample* setProcessorTimes(std::unique_ptr<ProcessorTimesSample> sample) {
        hardware_.utilization_.clear();
        hardware_.processorTimes_ = std::move(sample);
        return hardware_.processorTimes_.get();
    }
    UtilizationSampler* setUtilization(const CoreInfo& core, std::unique_ptr<UtilizationSampler> object) {
        return put(hardware_.utilization_, core, std::move(object));
    }

private:
    template <class T>
    static T* put(PerCore<std::unique_ptr<T>>& map, const CoreInfo& core, std::unique_ptr<T> object) {
        auto& slot = map[&core];
        slot = std::move(object);
        return slot.get();
    }

    HardwarePlatform& hardware_;
};

class ProcessorModel::Assembly {
public:
    explicit Assembly(ProcessorModel& model) : model_(model) {}

    CoreIdentity* setIdentity(const CoreInfo& core, std::unique_ptr<CoreIdentity> identity) {
        auto& slot = model_.identities_[&core];
        slot = std::move(identity);
        return slot.get();
    }
    // What was stored, for the objects built on it; null when nothing was.
    CoreIdentity* identityOf(const CoreInfo& core) const { return findPerCore(model_.identities_, &core); }
    PstatePackageSource* acpiReaderOf(const CoreInfo& core) const { return findPerCore(model_.acpiReaders_, &core); }

    void setProcessorFamily(int family, int revisionIndex) {
        model_.processorFamily_ = family;
        model_.revisionIndex_ = revisionIndex;
    }
    PstatePackageSource* setAcpiReader(const CoreInfo& core, std::unique_ptr<PstatePackageSource> reader) {
        auto& slot = model_.acpiReaders_[&core];
        slot = std::move(reader);
        return slot.get();
    }
    void setLinkMap(std::unique_ptr<LinkFrequencySource> links) { model_.linkMap_ = std::move(links); }
    // Also remembers the scheme active now: restoreHardwareState puts it back.
    void setPowerSchemes(std::unique_ptr<PowerSchemeControl> schemes) {
        model_.powerSchemes_ = std::move(schemes);
        if (model_.powerSchemes_) model_.savedScheme_ = model_.powerSchemes_->activeSchemeName();
    }
    void setBuilder(const CoreInfo& core, std::unique_ptr<PstateListBuilder> builder) {
        model_.builders_[&core] = std::move(builder);
    }
    // Per node, by node index.
    void setBoostStates(std::vector<int> perNode) { model_.nodeBoostStates_ = std::move(perNode); }

private:
    ProcessorModel& model_;
};

} // namespace kestrune
