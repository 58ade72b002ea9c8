#include "hw/DriverIoPortAccess.h"
#include "hw/DriverMmioAccess.h"
#include "hw/DriverMsrAccess.h"
#include "hw/DriverPciConfigAccess.h"
#include "hw/DriverPhysicalMemoryAccess.h"
#include "hw/HardwareAccessError.h"
#include "FakeHardware.h"
#include "SimTestSupport.h"
#include "ToolsFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrune {
namespace {

constexpr const char* kFourCores = R"({
  "nodes": [{"cores": 4}],
  "msrs": {"0xC0010064": "0x8000_01B1_0000_380E"},
  "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0},
                 {"os": 2, "apic": 2, "node": 0}, {"os": 3, "apic": 3, "node": 0}],
  "memory": [{"address": "0xFED00000", "hex": "78563412"}]
})";

CoreInfo core(int index) {
    CoreInfo c;
    c.osProcessorIndex = index;
    c.apicId = index;
    return c;
}

TEST(DriverAccess, EveryKindRefusesToExistWithoutTheDriver) {
    const std::function<void(platform::Platform&)> makers[] = {
        [](platform::Platform& p) { DriverMsrAccess a(p, p, core(0)); },
        [](platform::Platform& p) { DriverIoPortAccess a(p, p, core(0)); },
        [](platform::Platform& p) { DriverPhysicalMemoryAccess a(p, p, core(0)); },
        [](platform::Platform& p) { DriverMmioAccess a(p, p, core(0)); },
        [](platform::Platform& p) { DriverPciConfigAccess a(p); },
    };
    auto sim = test::simFromJson(kFourCores);
    sim->hardware().setDeviceAbsent(true);
    for (std::size_t i = 0; i < std::size(makers); ++i) {
        SCOPED_TRACE(i);
        try {
            makers[i](*sim);
            ADD_FAILURE() << "made without a driver";
        } catch (const HardwareAccessError& e) {
            EXPECT_STREQ(e.what(), "ORV Tools Driver failed to load.");
        }
    }
    sim->hardware().setDeviceAbsent(false);
    for (const auto& make : makers) EXPECT_NO_THROW(make(*sim));
}

TEST(DriverAccess, EachObjectHoldsOneConnectionForItsLife) {
    test::FakeToolsPlatform platform;
    {
        DriverMsrAccess msr(platform, platform, core(1));
        DriverIoPortAccess ports(platform, platform, core(1));
        std::uint32_t high = 0, low = 0, value = 0;
        for (int i = 0; i < 3; ++i) {
            msr.read(0x10, high, low, 0, 0, false);
            ports.read32Here(0xCFC, value);
        }
        EXPECT_EQ(platform.log->opens, 2);
        EXPECT_EQ(platform.log->closes, 0);
    }
    EXPECT_EQ(platform.log->closes, 2);
}

TEST(DriverAccess, MsrAndPortOperationsReportSuccessWhenTheCallFails) {
    auto sim = test::simFromJson(kFourCores);
    auto& hw = sim->hardware();
    DriverMsrAccess msr(*sim, *sim, core(0));
    DriverIoPortAccess ports(*sim, *sim, core(0));
    hw.setControlCodeFails(ioctl::kReadMsr, true);
    hw.setControlCodeFails(ioctl::kReadPort, true);

    std::uint32_t high = 1, low = 1;
    EXPECT_TRUE(msr.read(0xC0010064, high, low, 0, 0, false));
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 0u);
    std::uint16_t port = 0x5555;
    EXPECT_TRUE(ports.read16(0x80, port, false));
    EXPECT_EQ(port, 0x5555);

    hw.setControlCodeFails(ioctl::kReadMsr, false);
    EXPECT_TRUE(msr.read(0xC0010064, high, low, 0, 0, false));
    EXPECT_EQ(high, 0x800001B1u);
    EXPECT_EQ(low, 0x0000380Eu);
}

TEST(DriverAccess, PinsToItsCoreAndReturnsToTheProcessMask) {
    auto sim = test::simFromJson(kFourCores);
    DriverMsrAccess msr(*sim, *sim, core(3));
    ASSERT_NE(sim->setThreadAffinityMask(0x2), 0u);  // the caller's own pinning is not what comes back

    std::uint32_t high = 0, low = 0;
    msr.read(0xC0010064, high, low, 0, 0, false);
    auto seen = sim->hardware().lastControlCall();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->code, ioctl::kReadMsr);
    EXPECT_EQ(seen->threadMask, 0x8u);
    EXPECT_EQ(seen->processor, 3);
    EXPECT_EQ(sim->threadAffinityMask(), sim->processAffinityMask());

    ASSERT_NE(sim->setThreadAffinityMask(0x2), 0u);
    msr.write(0xC0010064, high, low, 0, 0, true);
    seen = sim->hardware().lastControlCall();
    EXPECT_EQ(seen->threadMask, 0x2u) << "noPin leaves the thread where it is";
    EXPECT_EQ(sim->threadAffinityMask(), 0x2u);

    msr.setCore(2);
    msr.read(0xC0010064, high, low, 0, 0, false);
    EXPECT_EQ(sim->hardware().lastControlCall()->threadMask, 0x4u);
}

TEST(DriverAccess, NegativeSearchStartIsSignExtended) {
    test::FakeToolsPlatform platform;
    DriverPhysicalMemoryAccess memory(platform, platform, core(0));
    std::uint32_t found = 0x1234;
    std::uint8_t out[4];
    memory.search(static_cast<std::int32_t>(0xFFFE0000u), 0x10000, "RSD PTR ", 8, 16, out, 4, found, true);
    ASSERT_EQ(platform.log->calls.size(), 1u);
    const auto& sent = platform.log->calls[0].input;
    EXPECT_EQ(test::toHex({sent.begin(), sent.begin() + 8}), "00 00 FE FF FF FF FF FF");
}

TEST(DriverAccess, MemoryAndMmioReportFailedCalls) {
    auto sim = test::simFromJson(kFourCores);
    auto& hw = sim->hardware();
    DriverPhysicalMemoryAccess memory(*sim, *sim, core(0));
    DriverMmioAccess mmio(*sim, *sim, core(0));

    std::uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(mmio.read32(0, 0xFED00000, value, false));
    EXPECT_EQ(value, 0x12345678u);

    value = 0xDEADBEEF;
    hw.setControlCodeFails(ioctl::kMapPhysical, true);
    EXPECT_FALSE(mmio.read32(0, 0xFED00000, value, false));
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_FALSE(mmio.write32(0, 0xFED00000, 1, false));
    std::uint64_t mapped = 0, handle = 0;
    EXPECT_EQ(mmio.map(0xFED00000, 0, 4, mapped, handle, 0), DriverMmioAccess::kCallFailed);

    std::uint8_t bytes[4] = {1, 2, 3, 4};
    hw.setControlCodeFails(ioctl::kReadMemory, true);
    hw.setControlCodeFails(ioctl::kSearchMemory, true);
    EXPECT_FALSE(memory.read(0, 0xFED00000, bytes, 4, false)) << "a failed call is not a success with status 0";
    EXPECT_EQ(bytes[0], 1);
    std::uint32_t found = 0;
    EXPECT_FALSE(memory.search(0xFED00000, 16, "\x78\x56", 2, 1, bytes, 4, found, false));
    EXPECT_TRUE(memory.read(0, 0xFED00000, bytes, 0, false)) << "nothing to read makes no call";
}

TEST(DriverPciConfigAccess, HelperServesOnlyTheExtended32BitOperations) {
    test::FakeToolsPlatform platform;
    // The extended-access helper lives above this layer; this one fails every read.
    test::FakePciConfig helper;
    helper.set32(0, 0x18, 3, 0x1C4, 0xC0DE01C4u);
    helper.failing.push_back({0, 0x18, 3});
    test::AccessLog helperLog;
    helper.log = &helperLog;
    DriverPciConfigAccess pci(platform, &helper);
    std::uint32_t value = 0;
    EXPECT_TRUE(pci.extRead32(0, 0, 0x18, 3, 0x1C4, value)) << "true whatever the helper reports";
    EXPECT_EQ(value, 0xC0DE01C4u);
    EXPECT_TRUE(pci.extWrite32(0, 0, 0x18, 3, 0x1C4, 5));
    std::uint16_t half = 0;
    pci.extRead16(0, 0, 0x18, 3, 0x1C4, half);
    EXPECT_EQ(helperLog, (test::AccessLog{"ext r 18.3.1C4", "ext w 18.3.1C4 = 00000005"}));
    ASSERT_EQ(platform.log->calls.size(), 1u) << "only the 16-bit read went to the driver";
    EXPECT_EQ(platform.log->calls[0].code, ioctl::kReadPciExt);

    pci.setExtHelper(nullptr);
    pci.extRead32(0, 0, 0x18, 3, 0x1C4, value);
    EXPECT_EQ(platform.log->calls.size(), 2u);
}

TEST(DriverPciConfigAccess, FailedCallIsNotAnAnswer) {
    auto sim = test::simFromJson(R"({"nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}],
      "pci": [{"bus": 0, "device": 24, "function": 0, "config": {"0x00": "0x12001022"}}]})");
    DriverPciConfigAccess pci(*sim);
    EXPECT_TRUE(pci.devicePresent(0, 0x18, 0));
    sim->hardware().setControlCodeFails(ioctl::kReadPci, true);
    std::uint32_t value = 7;
    EXPECT_FALSE(pci.read(0, 0x18, 0, 0, value));
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(pci.devicePresent(0, 0x18, 0));
}

} // namespace
} // namespace kestrune
