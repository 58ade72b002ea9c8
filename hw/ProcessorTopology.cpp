#include "hw/ProcessorTopology.h"

#include "hw/ScopedPin.h"

namespace kestrune {

platform::AffinityMask pinCurrentThread(platform::ProcessorPlacement& os, platform::AffinityMask mask) {
    return os.setThreadAffinityMask(mask);
}

platform::AffinityMask processAffinityMask(platform::ProcessorPlacement& os) {
    return os.processAffinityMask();
}

std::unique_ptr<ProcessorTopology> ProcessorTopology::discover(platform::ProcessorPlacement& os) {
    const platform::AffinityMask saved = os.processAffinityMask();
    std::unique_ptr<ProcessorTopology> topology(new ProcessorTopology());

    int count = os.processorCount();
    if (count < 0) count = 0;
    if (count > platform::kMaxProcessors) count = platform::kMaxProcessors;
    topology->cores.reserve(static_cast<std::size_t>(count));
    for (int p = 0; p < count; ++p) {
        // A processor the process may not run on (outside the mask it was started
        // with) cannot be read: CPUID would answer for another one. It is left out.
        if (!os.setProcessAffinityMask(ScopedPin::maskOf(p))) continue;
        CoreInfo core;
        core.osProcessorIndex = p;
        core.apicId = static_cast<std::int32_t>(os.cpuid(1).ebx >> 24);
        topology->cores.push_back(core);
    }
    topology->processorCount = static_cast<std::int32_t>(topology->cores.size());

    // A stable insertion sort: equal APIC ids keep their order, as the
    // original bubble sort that swaps only on "strictly greater" does.
    auto& cores = topology->cores;
    for (std::size_t i = 1; i < cores.size(); ++i) {
        for (std::size_t j = i; j > 0 && cores[j - 1].apicId > cores[j].apicId; --j) {
            std::swap(cores[j - 1], cores[j]);
        }
    }

    std::vector<NodeInfo> found;
    std::size_t start = 0;
    std::size_t size = 0;
    for (std::size_t j = 0; j < cores.size(); ++j) {
        if (j - start >= size) {
            start = j;
            os.setProcessAffinityMask(ScopedPin::maskOf(cores[j].osProcessorIndex));
            size = (os.cpuid(0x80000008u).ecx & 0xFF) + 1;
            NodeInfo node;
            node.coreCount = static_cast<std::int32_t>(size);
            node.nodeIndex = static_cast<std::int32_t>(found.size());
            node.cores.assign(size, nullptr);
            found.push_back(std::move(node));
        }
        cores[j].coreInNode = static_cast<std::int32_t>(j - start);
        found.back().cores[j - start] = &cores[j];
    }

    os.setProcessAffinityMask(saved);

    topology->nodeCount = static_cast<std::int32_t>(found.size());
    topology->nodes = std::move(found);  // the core pointers stay valid: `cores` does not move
    for (NodeInfo& node : topology->nodes) {
        std::int32_t visible = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(node.coreCount); ++i) {
            if (node.cores[i] != nullptr) {
                ++visible;
                node.cores[i]->node = &node;
            }
        }
        if (visible != node.coreCount) {
            node.coreCount = visible;
            topology->allCoresVisible = false;
        }
    }
    return topology;
}

} // namespace kestrune
