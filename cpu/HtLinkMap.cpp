#include "cpu/HtLinkMap.h"

#include <algorithm>
#include <bitset>

namespace kestrune {

namespace {

constexpr std::uint8_t kCapabilityPointer = 0x34;
constexpr std::uint8_t kHyperTransportCapability = 0x08;
constexpr unsigned kLastDwordOffset = 0xFC;  // a dword read must stay inside the 256-byte header space

} // namespace

int HtLinkMap::frequencyOfCode(unsigned code) {
    if (code == 0) return 200;
    if (code == 2) return 400;
    if (code == 1 || code == 3) return 0;
    return static_cast<int>(200 * code - 200);
}

HtLinkMap::HtLinkMap(PciConfigAccess& pci) : pci_(pci) {
    std::vector<Function> found;
    for (unsigned bus = 0; bus < 256; ++bus) {
        for (std::uint8_t device = 0; device < 32; ++device) {
            for (std::uint8_t function = 0; function < 8; ++function) {
                std::uint32_t id = 0;
                // An absent function ends the device: a device without function 0 is skipped whole.
                if (!pci_.read32(static_cast<std::uint8_t>(bus), device, function, 0, id) || id == 0 ||
                    id == 0xFFFFFFFFu) {
                    break;
                }
                Function f;
                f.bus = static_cast<std::uint8_t>(bus);
                f.device = device;
                f.function = function;
                f.vendorId = static_cast<std::uint16_t>(id);
                f.deviceId = static_cast<std::uint16_t>(id >> 16);
                found.push_back(std::move(f));
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Function& a, const Function& b) {
        return a.vendorId != b.vendorId ? a.vendorId < b.vendorId : a.deviceId < b.deviceId;
    });
    for (Function& f : found) {
        findLinks(f);
        if (!f.links.empty()) functions_.push_back(std::move(f));
    }
}

void HtLinkMap::findLinks(Function& f) const {
    std::uint8_t p = 0;
    if (!pci_.read8(f.bus, f.device, f.function, kCapabilityPointer, p) || p == 0) return;

    // Bounded, and a list that points back into itself ends at the first offset seen twice.
    std::bitset<256> visited;
    for (int walked = 0; walked < kMaxCapabilities && p != 0 && !visited[p]; ++walked) {
        visited[p] = true;
        std::uint32_t d = 0;
        if (p > kLastDwordOffset || !pci_.read32(f.bus, f.device, f.function, p, d)) return;
        const auto next = static_cast<std::uint8_t>(d >> 8);
        const unsigned type = d >> 29;
        if ((d & 0xFF) == kHyperTransportCapability && type <= 1) {
            const bool slave = type == 0;
            f.links.push_back({p, p, slave});
            if (slave) {
                // A slave capability describes two links, unless it says it has only one (D0h).
                std::uint32_t second = 0;
                const unsigned at = p + 0x08u;
                if (at <= kLastDwordOffset && pci_.read32(f.bus, f.device, f.function, static_cast<std::uint8_t>(at),
                                                          second) &&
                    (second & 0xFF) != 0xD0) {
                    f.links.push_back({p, static_cast<std::uint8_t>(p + 4), true});
                }
            }
        }
        p = next;
    }
}

int HtLinkMap::maxLinkFrequencyMhz(int node) const {
    int result = 0;
    for (const Function& f : functions_) {
        if (f.bus != 0 || f.device < 0x18 || f.device - 0x18 != node) continue;
        for (const Link& link : f.links) {
            const unsigned at = link.twoLink ? link.base + 0x0Cu : link.capability + 0x08u;
            std::uint32_t value = 0;
            if (at > kLastDwordOffset ||
                !pci_.read32(f.bus, f.device, f.function, static_cast<std::uint8_t>(at), value)) {
                continue;
            }
            result = std::max(result, frequencyOfCode((value >> 8) & 0xF));
        }
    }
    return result;
}

} // namespace kestrune
