#include "sim/machine/BuiltinMachines.h"

#include "sim/machine/MachineFile.h"

#include <algorithm>

namespace kestrune::sim {

// Generated at build time from sim/machine/machines/*.json.
struct BuiltinMachineText {
    const char* name;
    const char* json;
};
extern const BuiltinMachineText kBuiltinMachineTexts[];
extern const std::size_t kBuiltinMachineTextCount;

std::vector<std::string> builtinMachineNames() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kBuiltinMachineTextCount; ++i) names.emplace_back(kBuiltinMachineTexts[i].name);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string_view> builtinMachineText(std::string_view name) {
    for (std::size_t i = 0; i < kBuiltinMachineTextCount; ++i) {
        if (name == kBuiltinMachineTexts[i].name) return std::string_view(kBuiltinMachineTexts[i].json);
    }
    return std::nullopt;
}

MachineDescription loadBuiltinMachine(std::string_view name) {
    const auto text = builtinMachineText(name);
    if (!text) throw MachineError(std::string(name), "", "is not a built-in machine");
    MachineDescription machine = parseMachine(std::string(*text), std::string(name));
    machine.name = std::string(name);
    return machine;
}

} // namespace kestrune::sim
