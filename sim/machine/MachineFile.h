#pragma once

#include "sim/machine/Machine.h"

#include <string>
#include <string_view>

namespace kestrune::sim {

// Reads a machine description from JSON text. `source` names it in errors;
// the files it names (memory regions, raw ACPI tables) are found from
// `baseDirectory` when relative (empty: the current directory). Throws
// MachineError for malformed text, a key given twice in an object, unknown or
// invalid fields, files that cannot be read and impossible machines.
MachineDescription parseMachine(std::string_view text, const std::string& source,
                                const std::string& baseDirectory = "");

// Reads a machine file, whose folder is where the files it names are found; a
// file that is unreadable, oversized or not a regular file is a MachineError too.
MachineDescription loadMachineFile(const std::string& path);

// The CPUID leaves a processor answers when the file gives no overrides;
// `coresInPackage` counts the cores of every node of its package.
std::map<std::uint32_t, platform::CpuidRegisters> generateCpuid(const CpuDescription& cpu, int apicId,
                                                                 int coresInPackage);

// Leaf 1 EAX for a family, model and stepping (extended fields where the family needs them).
std::uint32_t cpuidSignature(int family, int model, int stepping);

} // namespace kestrune::sim
