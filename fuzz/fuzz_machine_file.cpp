// Machine files: any text either becomes a machine that can exist or is
// refused with a MachineError that names where it went wrong.

#include "sim/machine/MachineFile.h"

#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const kestrune::sim::MachineDescription m = kestrune::sim::parseMachine(text, "fuzz.json");
        // What the loader accepts is a machine that can exist.
        if (m.processors.empty() || m.processors.size() > 32 || m.nodes.empty()) std::abort();
        std::set<int> apic;
        for (std::size_t i = 0; i < m.processors.size(); ++i) {
            const auto& p = m.processors[i];
            if (p.osIndex != static_cast<int>(i)) std::abort();
            if (p.node < 0 || static_cast<std::size_t>(p.node) >= m.nodes.size()) std::abort();
            if (!apic.insert(p.apicId).second) std::abort();
        }
    } catch (const kestrune::sim::MachineError& e) {
        // Every refusal is one line.
        if (std::string(e.what()).find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
