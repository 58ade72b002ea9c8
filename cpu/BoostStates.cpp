#include "cpu/BoostStates.h"

#include "cpu/CoreIdentity.h"
#include "cpu/Family10hPstateListBuilder.h"
#include "cpu/NorthBridge.h"

namespace kestrune {

int numBoostStates(int family, bool cpuidBoost, std::uint32_t f4x15c) {
    if (family != 0x10 || !cpuidBoost) return 0;
    const int count = static_cast<int>((f4x15c >> 2) & 7);
    return count < Family10hPstateListBuilder::pstateMsrCount(family) ? count : 0;
}

int readNumBoostStates(const CoreIdentity& identity, PciConfigAccess* pci, int node) {
    const int family = identity.family();
    const bool cpuidBoost = identity.hasCorePerformanceBoost();
    // Where neither the family nor CPUID allow boost the register is not asked: it may mean something else there.
    if (family != 0x10 || !cpuidBoost || !pci) return 0;
    std::uint32_t value = 0;
    if (!pci->extRead32(0, 0, northBridgeDevice(node), 4, kF4x15C, value)) return 0;
    return numBoostStates(family, cpuidBoost, value);
}

} // namespace kestrune
