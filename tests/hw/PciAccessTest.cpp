#include "PciTestRig.h"
#include "cpu/PCI_gen.h"
#include "hw/HardwareAccessError.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrune {
namespace {

using test::kMmioConfigBaseMsr;
using test::kNorthBridgeConfigMsr;
using test::kNorthBridgeId;
using test::Rig;
using test::RigOptions;

TEST(PCIExtHelper, PortAddressesAndTheExtendedRegisterEnable) {
    RigOptions o;
    o.cores = 3;
    Rig rig(o);
    rig.msrs[1]->regs[kNorthBridgeConfigMsr] = 0x0000400000000010ull;  // already enabled on core 1
    rig.msrs[2]->regs[kNorthBridgeConfigMsr] = 0x0000000000000010ull;
    PCIExtHelper helper(*rig.hardware, PciAccessType::Ports);
    ASSERT_EQ(helper.accessType(), PciAccessType::Ports);
    for (test::FakeMsr* msr : {rig.msrs[0], rig.msrs[2]}) {
        ASSERT_EQ(msr->writes.size(), 1u);
        EXPECT_EQ(msr->regs[kNorthBridgeConfigMsr] >> 46 & 1, 1u);
    }
    EXPECT_EQ(rig.msrs[2]->regs[kNorthBridgeConfigMsr] & 0xFFFFFFFF, 0x10u) << "other bits kept";
    EXPECT_TRUE(rig.msrs[1]->writes.empty());

    struct Case {
        std::uint8_t device, function;
        std::uint16_t reg;
        std::uint32_t address;
    };
    for (const Case& c : {Case{0, 0, 0x1C4, 0x810000C4u}, Case{0x18, 3, 0xE8, 0x8000C3E8u}}) {
        rig.ports[0]->log.clear();
        std::uint32_t value = 0;
        EXPECT_TRUE(helper.read32(0, 0, c.device, c.function, c.reg, value));
        ASSERT_EQ(rig.ports[0]->log.size(), 2u);
        EXPECT_EQ(rig.ports[0]->log[0].port, 0xCF8);
        EXPECT_EQ(rig.ports[0]->log[0].value, c.address);
        EXPECT_EQ(rig.ports[0]->log[1].port, 0xCFC);
        EXPECT_FALSE(rig.ports[0]->log[1].write);
    }
    EXPECT_TRUE(helper.write32(0, 0, 0x18, 3, 0xE8, 0x1234));
    EXPECT_EQ(rig.ports[0]->log.back().port, 0xCFC);
    EXPECT_EQ(rig.ports[0]->log.back().value, 0x1234u);
    EXPECT_TRUE(rig.ports[1]->log.empty()) << "only core 0's ports are used";
}

TEST(PCIExtHelper, EcamAddressesComeFromTheMcfgBase) {
    RigOptions o;
    o.mcfgBase = 0xE0000000;
    o.msrBase = 0xF0000021;  // the MCFG wins over the MSR
    Rig rig(o);
    PCIExtHelper helper(*rig.hardware, PciAccessType::Automatic);
    EXPECT_EQ(helper.accessType(), PciAccessType::Ecam);
    EXPECT_EQ(helper.ecamBase(), 0xE0000000u);
    std::uint32_t value = 0;
    EXPECT_TRUE(helper.read32(0, 0, 0x18, 3, 0x1C4, value));
    ASSERT_EQ(rig.mmio[0]->reads.size(), 1u);
    EXPECT_EQ(rig.mmio[0]->reads[0].address, 0xE00C31C4u);
    EXPECT_TRUE(rig.mmio[0]->reads[0].noPin);
    EXPECT_TRUE(rig.ports[0]->log.empty());
}

TEST(PCIExtHelper, AutomaticChoiceByVendorMcfgAndMsr) {
    struct Case {
        const char* what;
        std::string vendor;
        std::optional<std::uint64_t> mcfg;
        std::uint64_t msr;
        std::optional<PciAccessType> chosen;  // none: the helper cannot be made
        std::uint64_t base;
    };
    const Case cases[] = {
        {"ORV, MSR base", "AuthenticORV", std::nullopt, 0xE000002Dull, PciAccessType::Ecam, 0xE0000000},
        {"ORV, MSR reads 0: ports", "AuthenticORV", std::nullopt, 0, PciAccessType::Ports, 0},
        {"Intel with MCFG", "GenuineIntel", 0xF8000000, 0, PciAccessType::Ecam, 0xF8000000},
        {"Intel without MCFG", "GenuineIntel", std::nullopt, 0xE000002Dull, std::nullopt, 0},
        {"another vendor without MCFG", "TenebrisCore", std::nullopt, 0xE000002Dull, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        RigOptions o;
        o.vendor = c.vendor;
        o.mcfgBase = c.mcfg;
        o.msrBase = c.msr;
        Rig rig(o);
        try {
            PCIExtHelper helper(*rig.hardware, PciAccessType::Automatic);
            ASSERT_TRUE(c.chosen) << c.what << ": made";
            EXPECT_EQ(helper.accessType(), *c.chosen) << c.what;
            if (*c.chosen == PciAccessType::Ecam) {
                EXPECT_EQ(helper.ecamBase(), c.base) << c.what;
            }
        } catch (const HardwareAccessError& e) {
            EXPECT_FALSE(c.chosen) << c.what << ": " << e.what();
            EXPECT_STREQ(e.what(), "PCIExtHelper: Could not set specified accessType") << c.what;
        }
    }
}

TEST(PCIExtHelper, CoresThatDisagreeOnTheMsrBaseGiveNone) {
    RigOptions o;
    o.msrBase = 0xE000002D;
    Rig rig(o);
    rig.msrs[1]->regs[kMmioConfigBaseMsr] = 0xD000002D;
    PCIExtHelper helper(*rig.hardware, PciAccessType::Ports);
    EXPECT_EQ(helper.readEcamBaseMsr(0, 0), 0u);
    EXPECT_FALSE(helper.setAccessType(1));
    EXPECT_EQ(helper.accessType(), PciAccessType::Ports);
    EXPECT_FALSE(helper.setAccessType(2));
    EXPECT_FALSE(helper.setAccessType(7));
}

TEST(PCIExtHelper, EveryMissingObjectHasItsMessage) {
    const std::pair<const char*, const char*> cases[] = {
        {"cpuid", "PCIExtHelper: Cannot access CPUID."},   {"io", "PCIExtHelper: Cannot accesss IO."},
        {"memory", "PCIExtHelper: Cannot accesss Memory."}, {"mmio", "PCIExtHelper: Cannot accesss MMIO."},
        {"msr", "PCIExtHelper: Cannot accesss MSR."},
    };
    for (const auto& [missing, message] : cases) {
        RigOptions o;
        o.missing = missing;
        Rig rig(o);
        try {
            PCIExtHelper helper(*rig.hardware, PciAccessType::Automatic);
            ADD_FAILURE() << missing << ": made";
        } catch (const HardwareAccessError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

// A 32-bit process on a 64-bit system reaches any base; otherwise bases past
// 3FFF000000h are refused and bases past 4 GiB warn.
TEST(PCIExtHelper, EcamBaseLimitsOfA32BitProcess) {
    struct Case {
        bool wow64;
        std::uint64_t base;
        bool accepted;
        bool warns;
    };
    const Case cases[] = {
        {false, 0xE0000000ull, true, false},   {false, 0x100000000ull, true, true},
        {false, 0x3FFF000000ull, true, true},  {false, 0x3FFF100000ull, false, false},
        {false, 0x4000000000ull, false, false}, {true, 0x4000000000ull, true, false},
        {true, 0x100000000ull, true, false},
    };
    for (const Case& c : cases) {
        RigOptions o;
        o.wow64 = c.wow64;
        o.mcfgBase = c.base;
        Rig rig(o);
        testing::internal::CaptureStderr();
        PCIExtHelper helper(*rig.hardware, PciAccessType::Automatic);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string what = "base " + std::to_string(c.base) + (c.wow64 ? " under WOW64" : "");
        EXPECT_EQ(helper.accessType(), c.accepted ? PciAccessType::Ecam : PciAccessType::Ports) << what;
        EXPECT_EQ(err.rfind("Warning: MMIO config space base address is above 4 GB\n", 0) == 0, c.warns)
            << what << ": " << err;
        if (!c.warns) {
            EXPECT_EQ(err, "") << what;
        }
    }
}

// PCI_gen over a driver access that sees nothing of the processor, or sees it.
TEST(PCI_gen, ChoosesTheMethodThatSeesTheNorthBridge) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> mcfg;
        bool driverSeesNorthBridge;
        bool viaExt;
        int northBridgeMethod;
        int extendedMethod;
    };
    const Case cases[] = {
        {"driver sees it", 0xE0000000, true, false, 1, 1},
        {"ECAM sees it", 0xE0000000, false, true, 1, 1},
        {"only the ports see it", std::nullopt, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        RigOptions o;
        o.mcfgBase = c.mcfg;
        Rig rig(o);
        test::FakePciConfig driver;
        if (c.driverSeesNorthBridge) driver.function(0, 0x18, 0, kNorthBridgeId);
        driver.function(0, 1, 0, 0x00011000);
        PCI_gen pci(*rig.hardware, &driver);
        EXPECT_EQ(pci.northBridgeViaExt(), c.viaExt) << c.what;
        EXPECT_EQ(pci.northBridgeMethod(), c.northBridgeMethod) << c.what;
        EXPECT_EQ(pci.extendedMethod(), c.extendedMethod) << c.what;
        EXPECT_EQ(pci.standardMethod(), 3) << c.what;

        std::uint32_t id = 0;
        EXPECT_TRUE(pci.read32(0, 0x18, 0, 0, id));
        EXPECT_EQ(id, kNorthBridgeId) << c.what;
        EXPECT_TRUE(pci.read32(0, 1, 0, 0, id));
        EXPECT_EQ(id, 0x00011000u) << c.what << ": other devices stay on the driver";
    }
}

TEST(PCI_gen, NarrowAccessesUseTheAlignedDword) {
    RigOptions o;
    o.mcfgBase = 0xE0000000;
    Rig rig(o);
    PCI_gen pci(*rig.hardware, nullptr);  // no driver: the probe fails, the north bridge goes through ECAM
    ASSERT_TRUE(pci.northBridgeViaExt());
    ASSERT_EQ(pci.northBridgeMethod(), 1);
    const std::uint64_t function3 = 0xE0000000 + PCIExtHelper::ecamOffset(0, 0, 0x18, 3, 0);
    rig.mmio[0]->dwords[function3 + 0x04] = 0xBEEF1234;
    rig.mmio[0]->dwords[function3 + 0x1C4] = 0x11223344;

    std::uint16_t half = 0;
    EXPECT_TRUE(pci.read16(0, 0x18, 3, 0x06, half));
    EXPECT_EQ(half, 0xBEEF);
    EXPECT_EQ(rig.mmio[0]->reads.back().address, function3 + 0x04);
    half = 0;
    EXPECT_TRUE(pci.extRead16(0, 0, 0x18, 3, 0x06, half));
    EXPECT_EQ(half, 0xBEEF);
    std::uint8_t byte = 0;
    EXPECT_TRUE(pci.extRead8(0, 0, 0x18, 3, 0x1C7, byte));
    EXPECT_EQ(byte, 0x11);
    std::uint32_t id = 0;
    EXPECT_FALSE(pci.read32(0, 1, 0, 0, id)) << "other devices: the driver, which is absent";

    EXPECT_TRUE(pci.extWrite8(0, 0, 0x18, 3, 0x1C5, 0xAA));
    EXPECT_EQ(rig.mmio[0]->dwords[function3 + 0x1C4], 0x1122AA44u);
    EXPECT_TRUE(pci.extWrite16(0, 0, 0x18, 3, 0x1C6, 0x5566));
    EXPECT_EQ(rig.mmio[0]->dwords[function3 + 0x1C4], 0x5566AA44u);
    EXPECT_TRUE(pci.write8(0, 0x18, 3, 0x04, 0x99));
    EXPECT_EQ(rig.mmio[0]->dwords[function3 + 0x04], 0xBEEF1299u);

    EXPECT_TRUE(pci.devicePresent(0, 0x18, 0));
    EXPECT_FALSE(pci.devicePresent(0, 0x18, 5)) << "reads FFFFFFFFh";
    rig.mmio[0]->dwords[0xE0000000 + PCIExtHelper::ecamOffset(0, 0, 0x18, 6, 0)] = 0;
    EXPECT_FALSE(pci.extDevicePresent(0, 0, 0x18, 6)) << "reads 0";
}

TEST(PCI_gen, ConstructionErrors) {
    struct Case {
        const char* what;
        std::string missing;
        bool driver;
        bool driverSeesNorthBridge;
        const char* message;  // null: made
    };
    const Case cases[] = {
        {"neither helper nor driver", "io", false, false, "PCI_gen: No method to access PCI."},
        {"no CPUID", "cpuid", true, true, "PCI_gen: Did you build CPUID?"},
        {"driver blind, no helper", "mmio", true, false, "PCI_gen: Could not access processor PCI config space."},
        {"driver sees it, no helper", "mmio", true, true, nullptr},
    };
    for (const Case& c : cases) {
        RigOptions o;
        o.missing = c.missing;
        o.mcfgBase = 0xE0000000;
        Rig rig(o);
        test::FakePciConfig driver;
        if (c.driverSeesNorthBridge) driver.function(0, 0x18, 0, kNorthBridgeId);
        try {
            PCI_gen pci(*rig.hardware, c.driver ? &driver : nullptr);
            EXPECT_EQ(c.message, nullptr) << c.what << ": made";
            EXPECT_EQ(pci.ext(), nullptr) << c.what;
        } catch (const HardwareAccessError& e) {
            ASSERT_NE(c.message, nullptr) << c.what << ": " << e.what();
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

} // namespace
} // namespace kestrune
