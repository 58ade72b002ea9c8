#pragma once

#include "cpu/LinkFrequencySource.h"
#include "hw/PciConfigAccess.h"

#include <cstdint>
#include <vector>

namespace kestrune {

// Where each HyperTransport link's frequency field lives, found once by
// walking every PCI function's capability list; answers a node's fastest link.
class HtLinkMap final : public LinkFrequencySource {
public:
    // A capability list longer than this is taken to be corrupt.
    static constexpr int kMaxCapabilities = 48;

    struct Link {
        std::uint8_t capability = 0;  // p: the capability's offset
        std::uint8_t base = 0;        // r: the link's register base (p, or p + 4 for the second link)
        bool twoLink = false;         // slave capability: the frequency lies at r + 0Ch, else at p + 08h
    };

    struct Function {
        std::uint8_t bus = 0;
        std::uint8_t device = 0;
        std::uint8_t function = 0;
        std::uint16_t vendorId = 0;
        std::uint16_t deviceId = 0;
        std::vector<Link> links;
    };

    // Enumerates every function through `pci` (not owned). Never fails.
    explicit HtLinkMap(PciConfigAccess& pci);

    // The highest link frequency of node `node`'s north bridge (bus 0, device 18h + node), 0 without a link.
    int maxLinkFrequencyMhz(int node) const override;

    // Functions with at least one link, ordered by (vendor ID, device ID), equal IDs in the order found.
    const std::vector<Function>& functions() const { return functions_; }

    // The MHz a link frequency code stands for; 0 for the codes that give none (1 and 3).
    static int frequencyOfCode(unsigned code);

private:
    void findLinks(Function& f) const;

    PciConfigAccess& pci_;
    std::vector<Function> functions_;
};

} // namespace kestrune
