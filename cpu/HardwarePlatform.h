#pragma once

#include "cpu/UtilizationSampler.h"
#include "hw/CpuidAccess.h"
#include "hw/IoPortAccess.h"
#include "hw/MmioAccess.h"
#include "hw/MsrAccess.h"
#include "hw/PciConfigAccess.h"
#include "hw/PhysicalMemoryAccess.h"
#include "hw/ProcessorTopology.h"
#include "platform/OsVersion.h"

#include <map>
#include <memory>

namespace kestrune {

// Per-core maps are keyed by the core's record and ordered by APIC id.
// Two records with one APIC id (a processor that reports another's) stay apart,
// and a missing core (null) is never found.
struct ByApicId {
    bool operator()(const CoreInfo* a, const CoreInfo* b) const {
        if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
        if (a->apicId != b->apicId) return a->apicId < b->apicId;
        return a->osProcessorIndex < b->osProcessorIndex;
    }
};
template <class T>
using PerCore = std::map<const CoreInfo*, T, ByApicId>;

// The object a per-core map holds for `core`; null when it holds none.
template <class T>
T* findPerCore(const PerCore<std::unique_ptr<T>>& map, const CoreInfo* core) {
    const auto it = map.find(core);
    return it == map.end() ? nullptr : it->second.get();
}

// The machine's hardware registry: one access object of each kind per core,
// and the PCI access once it exists. Everybody reads it through the queries
// below; only start-up, teardown and test rigs fill it, through Assembly
// (cpu/PlatformAssembly.h).
class HardwarePlatform {
public:
    HardwarePlatform(ProcessorTopology& topology, platform::OsVersion& os) : topology_(&topology), os_(os) {}
    HardwarePlatform(const HardwarePlatform&) = delete;
    HardwarePlatform& operator=(const HardwarePlatform&) = delete;

    class Assembly;

    const ProcessorTopology& topology() const { return *topology_; }
    // Null until start-up has made the PCI access, and again once teardown has taken it away.
    PciConfigAccess* pci() const { return pci_; }

    // Null when the core has no object of that kind.
    PhysicalMemoryAccess* memoryOf(const CoreInfo* core) const { return findPerCore(memory_, core); }
    IoPortAccess* ioPortsOf(const CoreInfo* core) const { return findPerCore(ioPorts_, core); }
    MsrAccess* msrOf(const CoreInfo* core) const { return findPerCore(msr_, core); }
    MmioAccess* mmioOf(const CoreInfo* core) const { return findPerCore(mmio_, core); }
    CpuidAccess* cpuidOf(const CoreInfo* core) const { return findPerCore(cpuid_, core); }
    UtilizationSampler* utilizationOf(const CoreInfo* core) const { return findPerCore(utilization_, core); }
    // The processors' times every core's load is read from; null until start-up made it.
    ProcessorTimesSample* processorTimes() const { return processorTimes_.get(); }

    // The first core in APIC order, or null on an empty topology.
    const CoreInfo* firstCore() const { return topology_->cores.empty() ? nullptr : &topology_->cores.front(); }

    // The operating system the objects were made on.
    platform::OsVersion& os() const { return os_; }

private:
    PciConfigAccess* pci_ = nullptr;  // not owned
    ProcessorTopology* topology_;     // not owned
    PerCore<std::unique_ptr<PhysicalMemoryAccess>> memory_;
    PerCore<std::unique_ptr<IoPortAccess>> ioPorts_;
    PerCore<std::unique_ptr<MsrAccess>> msr_;
    PerCore<std::unique_ptr<MmioAccess>> mmio_;
    PerCore<std::unique_ptr<CpuidAccess>> cpuid_;
    std::unique_ptr<ProcessorTimesSample> processorTimes_;  // before the samplers that read it, which go first
    PerCore<std::unique_ptr<UtilizationSampler>> utilization_;
    platform::OsVersion& os_;
};

} // namespace kestrune
