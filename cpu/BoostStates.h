#pragma once

#include <cstdint>

namespace kestrune {

class CoreIdentity;
class PciConfigAccess;

// Family 10h processors with core performance boost number their P-states in
// two ways. The definition registers C001_0064h + n and the P-state field of
// C001_0071h count hardware P-states, the boost states first; the limit,
// control and status registers C001_0061h to C001_0063h and the firmware's
// _PSS control and status values count software P-states, whose P0 is the
// fastest state without boost. Hardware number = software number + the node's
// NumBoostStates.

// F4x15Ch of a node's north bridge: NumBoostStates in bits 4:2; bits 1:0 say
// whether the processor may enter the boost states at all.
inline constexpr std::uint16_t kF4x15C = 0x15C;

// NumBoostStates for a processor of `family` whose CPUID does or does not
// report boost, with the node's F4x15Ch value. The numbering does not depend
// on whether boost is enabled now, only on how many boost definitions come
// first. A count that leaves no software P-state among the definition
// registers cannot be right, and counts as none.
int numBoostStates(int family, bool cpuidBoost, std::uint32_t f4x15c);

// The same for the node of `identity`'s core; reads F4x15Ch (extended
// configuration space) only when family and CPUID allow boost states.
int readNumBoostStates(const CoreIdentity& identity, PciConfigAccess* pci, int node);

} // namespace kestrune
