#include "sim/hardware/SimNorthBridge.h"

#include "sim/machine/HardwareSections.h"

#include <algorithm>

namespace kestrune::sim {

namespace {

constexpr std::uint32_t kHyperTransportId = 0x08;
constexpr std::uint32_t kVendorSpecificId = 0x09;
constexpr std::uint32_t kHostType = 0x20000000;        // bits 31:29 = 001
constexpr std::uint32_t kMsiMappingType = 0xA8000000;  // bits 31:27 = 10101
// The low byte a slave capability has at p + 08h when it has a single link.
constexpr std::uint32_t kSingleLinkMark = 0xD0;

const ProcessorDescription& firstProcessorOf(const MachineDescription& machine, int node) {
    for (const auto& p : machine.processors) {
        if (p.node == node) return p;  // the processors are in OS order
    }
    return machine.processors.front();  // a machine file never leaves a node without processors
}

void addCapabilities(const NorthBridgeDescription& nb, SimNorthBridge::Registers& r) {
    using Type = NbCapabilityDescription::Type;
    if (nb.capabilities.empty()) return;
    r[{0, 0x04}] = 0x00100000;  // status: the function has a capability list
    r[{0, 0x34}] = SimNorthBridge::kFirstCapability;
    for (std::size_t i = 0; i < nb.capabilities.size(); ++i) {
        const auto& cap = nb.capabilities[i];
        const auto p =
            static_cast<std::uint16_t>(SimNorthBridge::kFirstCapability + i * SimNorthBridge::kCapabilitySpacing);
        const std::uint32_t next =
            i + 1 < nb.capabilities.size() ? static_cast<std::uint32_t>(p + SimNorthBridge::kCapabilitySpacing) : 0;
        const auto link = [&](std::size_t k) { return static_cast<std::uint32_t>(cap.linkCodes.at(k)) << 8; };
        switch (cap.type) {
        case Type::Host:
            r[{0, p}] = kHyperTransportId | next << 8 | kHostType;
            r[{0, static_cast<std::uint16_t>(p + 0x08)}] = link(0) | 0x60;  // frequency 11:8, revision 7:0
            break;
        case Type::Slave:
            r[{0, p}] = kHyperTransportId | next << 8;
            r[{0, static_cast<std::uint16_t>(p + 0x08)}] = cap.linkCodes.size() == 1 ? kSingleLinkMark : 0;
            r[{0, static_cast<std::uint16_t>(p + 0x0C)}] = link(0) | 0x60;
            if (cap.linkCodes.size() > 1) r[{0, static_cast<std::uint16_t>(p + 0x10)}] = link(1) | 0x60;
            break;
        case Type::MsiMapping:
            r[{0, p}] = kHyperTransportId | next << 8 | kMsiMappingType;
            r[{0, static_cast<std::uint16_t>(p + 0x04)}] = 0xFEE00000;
            break;
        case Type::Vendor:
            r[{0, p}] = kVendorSpecificId | next << 8 | 0x00100000;
            break;
        }
    }
}

} // namespace

SimNorthBridge::Registers SimNorthBridge::registers(const MachineDescription& machine, int node) {
    Registers r;
    const NorthBridgeDescription& nb = machine.nodes.at(static_cast<std::size_t>(node)).northBridge;
    const ProcessorDescription& first = firstProcessorOf(machine, node);
    const int family = first.cpu.family;

    for (int f = 0; f < kFunctions; ++f) {
        r[{f, 0x00}] = static_cast<std::uint32_t>(nb.deviceId + f) << 16 | nb.vendorId;
        r[{f, 0x08}] = 0x06000000;  // a host bridge
        r[{f, 0x0C}] = 0x00800000;  // of a multi-function device
    }
    addCapabilities(nb, r);

    r[{3, 0xA0}] = 0x20002800;  // bit 29 and bits 13:11 set, bit 8 clear
    r[{3, 0xD8}] = 0x00000043;
    if (family >= 0x10) {
        const auto& defs = first.pstates.definitions;
        const auto nbVidOf = [&](std::uint64_t d) { return static_cast<std::uint32_t>(d >> 25) & 0x7F; };
        const auto nbDidOf = [&](std::uint64_t d) { return static_cast<std::uint32_t>(d >> 22) & 1; };
        const std::uint32_t nbVid = defs.empty() ? 0x20 : nbVidOf(defs.front());

        r[{2, 0x94}] = 0x0000000B;  // memory clock selector 3, valid
        r[{3, 0x64}] = 0x00000001;
        // Family 10h: NB FID 6, enabled (2000 MHz). Later families: main PLL FID 0Ah, enabled.
        r[{3, 0xD4}] = family == 0x10 ? 0x00000026 : 0x0000004A;
        r[{3, 0xDC}] = nbVid << 12;

        // The configuration copies of the P-states the processor was built with.
        const int count = std::min<int>(static_cast<int>(defs.size()), pstateDefinitionCount(family));
        std::uint32_t nbVids[2] = {nbVid, nbVid};
        bool seen[2] = {false, false};
        for (int n = 0; n < count; ++n) {
            const auto low = static_cast<std::uint32_t>(defs[static_cast<std::size_t>(n)]);
            const std::uint32_t nbDid = nbDidOf(defs[static_cast<std::size_t>(n)]);
            r[{4, static_cast<std::uint16_t>(0x1E0 + 4 * n)}] = (low & 0xFFFF) | nbDid << 16 | 1u << 27;
            if (!seen[nbDid]) {
                nbVids[nbDid] = nbVidOf(defs[static_cast<std::size_t>(n)]);
                seen[nbDid] = true;
            }
        }
        if (!seen[1]) nbVids[1] = nbVids[0];
        r[{4, 0x1F4}] = nbVids[0] | nbVids[1] << 7;

        // NumBoostStates in bits 4:2, boost enabled (01b) in bits 1:0.
        if (family == 0x10 && first.pstates.boostStates > 0) {
            r[{4, kF4x15C}] = static_cast<std::uint32_t>(first.pstates.boostStates) << 2 | 1u;
        }
    }

    for (const auto& [where, value] : nb.registers) r[where] = value;
    return r;
}

void SimNorthBridge::install(SimHardware& hardware, const MachineDescription& machine, int node) {
    if (!machine.nodes.at(static_cast<std::size_t>(node)).northBridge.present) return;
    const int device = kFirstDevice + node;
    for (int f = 0; f < kFunctions; ++f) hardware.addPciFunction(0, device, f);
    for (const auto& [where, value] : registers(machine, node)) {
        hardware.setStoredPci32(0, device, where.first, where.second, value);
    }
}

} // namespace kestrune::sim
