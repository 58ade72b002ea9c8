#pragma once

#include "cpu/UtilizationSampler.h"
#include "hw/CpuidAccess.h"
#include "hw/IoPortAccess.h"
#include "hw/MmioAccess.h"
#include "hw/MsrAccess.h"
#include "hw/PciConfigAccess.h"
#include "hw/PhysicalMemoryAccess.h"
#include "hw/ProcessorTopology.h"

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

// The machine's hardware access objects, one of each kind per core.
class HardwarePlatform {
public:
    explicit HardwarePlatform(ProcessorTopology* cores, platform::Platform& os)
        : topology(cores), os_(os) {}
    HardwarePlatform(const HardwarePlatform&) = delete;
    HardwarePlatform& operator=(const HardwarePlatform&) = delete;

    PciConfigAccess* pci = nullptr;  // set once the PCI access exists; not owned
    ProcessorTopology* topology;     // not owned
    PerCore<std::unique_ptr<PhysicalMemoryAccess>> memory;
    PerCore<std::unique_ptr<IoPortAccess>> ioPorts;
    PerCore<std::unique_ptr<MsrAccess>> msr;
    PerCore<std::unique_ptr<MmioAccess>> mmio;
    PerCore<std::unique_ptr<CpuidAccess>> cpuid;
    PerCore<std::unique_ptr<UtilizationSampler>> utilization;

    // Null when the core has no object of that kind.
    PhysicalMemoryAccess* memoryOf(const CoreInfo* core) const { return find(memory, core); }
    IoPortAccess* ioPortsOf(const CoreInfo* core) const { return find(ioPorts, core); }
    MsrAccess* msrOf(const CoreInfo* core) const { return find(msr, core); }
    MmioAccess* mmioOf(const CoreInfo* core) const { return find(mmio, core); }
    CpuidAccess* cpuidOf(const CoreInfo* core) const { return find(cpuid, core); }
    UtilizationSampler* utilizationOf(const CoreInfo* core) const { return find(utilization, core); }

    // The first core in APIC order, or null on an empty topology.
    const CoreInfo* firstCore() const {
        return topology && !topology->cores.empty() ? &topology->cores.front() : nullptr;
    }

    // The operating system the objects were made on.
    platform::Platform& os() const { return os_; }

    // The object a per-core map holds for `core`; null when it holds none.
    template <class T>
    static T* find(const PerCore<std::unique_ptr<T>>& map, const CoreInfo* core) {
        const auto it = map.find(core);
        return it == map.end() ? nullptr : it->second.get();
    }

private:
    platform::Platform& os_;
};

} // namespace kestrune
