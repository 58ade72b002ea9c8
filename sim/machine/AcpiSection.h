#pragma once

#include "sim/firmware/AcpiTableBuilder.h"
#include "sim/machine/JsonField.h"

namespace kestrune::sim {

// Reads the "acpi" section of a machine file (see docs/machines.md). Throws
// MachineError naming the field for anything malformed. Relative raw table
// paths are taken from the machine file's folder.
AcpiDescription parseAcpiSection(const JsonField& section);

} // namespace kestrune::sim
