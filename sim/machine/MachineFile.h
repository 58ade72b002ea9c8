#pragma once

#include "sim/machine/Machine.h"

#include <string>

namespace kestrune::sim {

// Reads a machine description from JSON text. `source` names it in errors.
// Throws MachineError for malformed text, unknown or invalid fields and
// impossible machines.
MachineDescription parseMachine(const std::string& text, const std::string& source);

// Reads a machine file; an unreadable or oversized file is a MachineError too.
MachineDescription loadMachineFile(const std::string& path);

// The CPUID leaves a processor answers when the file gives no overrides.
std::map<std::uint32_t, platform::CpuidRegisters> generateCpuid(const CpuDescription& cpu, int apicId,
                                                                 int coresInNode);

// Leaf 1 EAX for a family, model and stepping (extended fields where the family needs them).
std::uint32_t cpuidSignature(int family, int model, int stepping);

} // namespace kestrune::sim
