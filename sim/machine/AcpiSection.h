#pragma once

#include "sim/firmware/AcpiTableBuilder.h"
#include "sim/machine/JsonField.h"

namespace kestrune::sim {

// Reads the "acpi" section of a machine file (see docs/machines.md). Throws
// MachineError naming the field for anything malformed. Raw tables come back
// with the paths as the file gives them; the machine file's reader reads them.
AcpiDescription parseAcpiSection(const JsonField& section);

} // namespace kestrune::sim
