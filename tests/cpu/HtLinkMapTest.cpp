#include "FakeHardware.h"
#include "cpu/HtLinkMap.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

constexpr std::uint32_t kNorthBridge = 0x11001022;  // device 1100h, vendor 1022h

// A host-type (001) HyperTransport capability at `p` whose link frequency code is `code`.
void hostCapability(test::FakePciConfig& pci, std::uint8_t device, std::uint8_t p, std::uint8_t next, unsigned code) {
    pci.set32(0, device, 0, p, 0x20000008u | std::uint32_t{next} << 8);
    pci.set32(0, device, 0, p + 8, code << 8);
}

void northBridge(test::FakePciConfig& pci, std::uint8_t device, unsigned code) {
    pci.function(0, device, 0, kNorthBridge);
    pci.set8(0, device, 0, 0x34, 0x80);
    hostCapability(pci, device, 0x80, 0, code);
}

TEST(HtLinkMap, TwoIdenticalNorthBridgesAreKeptAndEachNodeReadsItsOwn) {
    test::FakePciConfig pci;
    northBridge(pci, 0x18, 6);  // 1000 MHz
    northBridge(pci, 0x19, 5);  // 800 MHz
    pci.function(0, 0x18, 1, kNorthBridge + 0x10000);  // a second function of node 0, no capabilities
    const HtLinkMap map(pci);
    ASSERT_EQ(map.functions().size(), 2u);
    EXPECT_EQ(map.functions()[0].device, 0x18);
    EXPECT_EQ(map.functions()[1].device, 0x19);
    EXPECT_EQ(map.maxLinkFrequencyMhz(0), 1000);
    EXPECT_EQ(map.maxLinkFrequencyMhz(1), 800);
    EXPECT_EQ(map.maxLinkFrequencyMhz(2), 0);
}

TEST(HtLinkMap, FrequencyCodes) {
    const std::pair<unsigned, int> cases[] = {{0, 200}, {1, 0}, {2, 400}, {3, 0}, {4, 600}, {5, 800}, {14, 2600},
                                              {15, 2800}};
    for (const auto& [code, mhz] : cases) {
        test::FakePciConfig pci;
        northBridge(pci, 0x18, code);
        EXPECT_EQ(HtLinkMap(pci).maxLinkFrequencyMhz(0), mhz) << "code " << code;
    }
}

TEST(HtLinkMap, FunctionsAreOrderedByIdsAndADeviceWithoutFunctionZeroIsSkipped) {
    test::FakePciConfig pci;
    northBridge(pci, 0x19, 5);
    // Device 3 answers only on function 1: the scan of the device ends at function 0.
    pci.function(0, 3, 1, 0x00011002);
    pci.set8(0, 3, 1, 0x34, 0x80);
    pci.set32(0, 3, 1, 0x80, 0x20000008u);
    // A lower vendor ID found later still comes first.
    pci.function(2, 0, 0, 0x00011000);
    pci.set8(2, 0, 0, 0x34, 0x40);
    pci.set32(2, 0, 0, 0x40, 0x20000008u);
    // A failed read of function 0 skips its device too.
    northBridge(pci, 0x1A, 6);
    pci.failing.push_back({0, 0x1A, 0});

    const HtLinkMap map(pci);
    ASSERT_EQ(map.functions().size(), 2u);
    EXPECT_EQ(map.functions()[0].vendorId, 0x1000);
    EXPECT_EQ(map.functions()[0].bus, 2);
    EXPECT_EQ(map.functions()[1].device, 0x19);
    EXPECT_EQ(map.maxLinkFrequencyMhz(2), 0);
}

TEST(HtLinkMap, SlaveCapabilityHasTwoLinksUnlessItSaysD0h) {
    for (const bool single : {false, true}) {
        test::FakePciConfig pci;
        pci.function(0, 0x18, 0, kNorthBridge);
        pci.set8(0, 0x18, 0, 0x34, 0x80);
        pci.set32(0, 0x18, 0, 0x80, 0x00000008u);               // slave type 000
        pci.set32(0, 0x18, 0, 0x88, single ? 0x000004D0u : 0);  // p + 8: D0h = one link; also a decoy code 4
        pci.set32(0, 0x18, 0, 0x8C, 2u << 8);                   // link 0 at p + 0Ch: 400 MHz
        pci.set32(0, 0x18, 0, 0x90, 6u << 8);                   // link 1 at p + 10h: 1000 MHz
        const HtLinkMap map(pci);
        ASSERT_EQ(map.functions().size(), 1u);
        EXPECT_EQ(map.functions()[0].links.size(), single ? 1u : 2u);
        EXPECT_EQ(map.maxLinkFrequencyMhz(0), single ? 400 : 1000);
    }
}

TEST(HtLinkMap, CapabilityListsThatLoopEnd) {
    test::FakePciConfig pci;
    pci.function(0, 0x18, 0, kNorthBridge);
    pci.set8(0, 0x18, 0, 0x34, 0x80);
    hostCapability(pci, 0x18, 0x80, 0x90, 6);
    pci.set32(0, 0x18, 0, 0x90, 0x00008005u);  // MSI capability pointing back to 80h
    pci.function(0, 0x19, 0, kNorthBridge);
    pci.set8(0, 0x19, 0, 0x34, 0x40);
    hostCapability(pci, 0x19, 0x40, 0x40, 5);  // points at itself

    const HtLinkMap map(pci);
    ASSERT_EQ(map.functions().size(), 2u);
    EXPECT_EQ(map.functions()[0].links.size(), 1u);
    EXPECT_EQ(map.functions()[1].links.size(), 1u);
    EXPECT_EQ(map.maxLinkFrequencyMhz(0), 1000);
    EXPECT_EQ(map.maxLinkFrequencyMhz(1), 800);
}

} // namespace
} // namespace kestrune
