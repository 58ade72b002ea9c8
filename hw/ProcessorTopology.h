#pragma once

#include "platform/ProcessorPlacement.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune {

struct NodeInfo;

// One logical processor.
struct CoreInfo {
    std::int32_t osProcessorIndex = 0;  // affinity mask 1 << osProcessorIndex
    std::int32_t apicId = 0;            // initial APIC id, CPUID leaf 1 EBX bits 31:24
    std::int32_t coreInNode = 0;
    NodeInfo* node = nullptr;
};

struct NodeInfo {
    std::int32_t coreCount = 0;  // cores of the node the operating system shows
    std::int32_t nodeIndex = 0;
    // Slot i holds the core with coreInNode i; sized by the count CPUID reports,
    // so a hidden core leaves its slot empty.
    std::vector<CoreInfo*> cores;
};

// The logical processors ordered by APIC id and grouped into nodes. Built once;
// the records never move, so pointers to them stay valid for its whole life.
class ProcessorTopology {
public:
    // Enumerates the processors. Changes the process affinity while it runs
    // and puts the mask back when it is done.
    static std::unique_ptr<ProcessorTopology> discover(platform::ProcessorPlacement& os);

    ProcessorTopology(const ProcessorTopology&) = delete;
    ProcessorTopology& operator=(const ProcessorTopology&) = delete;

    std::int32_t nodeCount = 0;
    std::int32_t processorCount = 0;
    std::vector<NodeInfo> nodes;
    std::vector<CoreInfo> cores;  // sorted by apicId
    bool allCoresVisible = true;

private:
    ProcessorTopology() = default;
};

// Sets the calling thread's mask; returns the previous one.
platform::AffinityMask pinCurrentThread(platform::ProcessorPlacement& os, platform::AffinityMask mask);
platform::AffinityMask processAffinityMask(platform::ProcessorPlacement& os);

} // namespace kestrune
