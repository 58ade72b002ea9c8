#pragma once

#include "sim/machine/Machine.h"
#include "sim/hardware/SimHardware.h"

#include <cstdint>
#include <map>
#include <utility>

namespace kestrune::sim {

// The north bridge of one node: PCI bus 0, device 18h + node, functions 0 to 4,
// as stored configuration space (every register keeps what is written).
//
// Function 0 carries the capability list (pointer at 34h; the capabilities at
// 80h, A0h, C0h, E0h in list order). Functions 2 to 4 hold the registers the
// program reads, with values typical of the family unless the file gives
// them: F2x94, F3x64, F3xA0, F3xD4, F3xD8, F3xDC, and on families 10h and up
// F4x1E0h + 4n (P-state n of the node's first processor: enable bit 27, FID,
// DID 8:6, VID 15:9, NB DID 16) and F4x1F4h (NB VID 6:0 for NB DID 0, 13:7 for
// NB DID 1); on family 10h with boost states F4x15Ch (NumBoostStates 4:2, boost
// enabled 1:0).
class SimNorthBridge {
public:
    static constexpr int kFirstDevice = 0x18;
    static constexpr std::uint16_t kF4x15C = 0x15C;
    static constexpr int kFunctions = 5;
    static constexpr std::uint16_t kFirstCapability = 0x80;
    static constexpr std::uint16_t kCapabilitySpacing = 0x20;

    using Registers = std::map<std::pair<int, std::uint16_t>, std::uint32_t>;  // (function, offset) -> value

    // Every register of node `node`'s north bridge that is not 0, the file's own last.
    static Registers registers(const MachineDescription& machine, int node);

    // Creates the node's functions in `hardware` (nothing when it has none).
    static void install(SimHardware& hardware, const MachineDescription& machine, int node);
};

} // namespace kestrune::sim
