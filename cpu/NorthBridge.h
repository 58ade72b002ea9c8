#pragma once

#include "hw/PciConfigAccess.h"
#include "hw/ProcessorTopology.h"

#include <cstdint>

namespace kestrune {

// Node n's north bridge is PCI bus 0, device 18h + n, whatever the OS numbering.
inline std::uint8_t northBridgeDevice(int node) {
    return static_cast<std::uint8_t>(0x18 + node);
}
inline std::uint8_t northBridgeDevice(const CoreInfo& core) {
    return northBridgeDevice(core.node ? core.node->nodeIndex : 0);
}

// A 32-bit register of a north bridge; 0 without a PCI access. A failed read is
// not detected: the decoding uses whatever the access delivered.
inline std::uint32_t readNorthBridge(PciConfigAccess* pci, std::uint8_t device, std::uint8_t function,
                                     std::uint8_t offset) {
    std::uint32_t value = 0;
    if (pci) pci->read(0, device, function, offset, value);
    return value;
}

} // namespace kestrune
