#pragma once

#include "sim/machine/JsonField.h"
#include "sim/machine/Machine.h"

#include <cstdint>

namespace kestrune::sim {

// The parts of a machine file that describe simulated processor and
// north-bridge hardware. Each parser throws MachineError naming the field.

// Number of P-state definition MSRs a family has (0 for families without them).
int pstateDefinitionCount(int family);

// Builds a definition MSR value from its fields.
std::uint64_t pstateDefinition(int fid, int did, int vid, int nbDid, int nbVid, bool enabled);

// The P-state hardware a processor of `family` has when the file says nothing.
PstateDescription defaultPstates(int family);

// Applies a "pstates" object to `into` for a processor of `family`: the fields
// it gives replace those in `into`. Call resolvePstates once all are applied.
void applyPstates(const JsonField& section, int family, PstateDescription& into);

// Fills what the file left to be derived and checks what depends on several
// fields together; `where` names the processor in messages.
void resolvePstates(const JsonField& where, int family, PstateDescription& pstates);

// The north bridge a node whose processors are of `family` has by default:
// present for families 0Fh and up, with one HyperTransport host link.
NorthBridgeDescription defaultNorthBridge(int family);

// Applies a node's "northBridge" object.
void applyNorthBridge(const JsonField& section, NorthBridgeDescription& into);

// The machine's "ecam" object.
EcamDescription parseEcam(const JsonField& section);

// The link frequency code of a frequency in MHz (200, 400, 600 ... 2800), or -1.
int linkCodeOfMhz(int mhz);

} // namespace kestrune::sim
