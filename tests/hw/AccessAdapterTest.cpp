#include "hw/IoPortAdapter.h"
#include "hw/PciConfigAdapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

// Writes down every primitive call as "r|w|p std|ext segment.bus.device.function.reg width"
// and reads nothing, so that the caller's variable must keep its contents.
class PrimitiveLog final : public PciConfigAdapter {
public:
    std::vector<std::string> calls;
    std::vector<std::uint32_t> written;

    using PciConfigAdapter::laneOf;
    using PciConfigAdapter::withLane;

protected:
    bool readConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t&) override {
        calls.push_back("r " + where(at) + " " + std::to_string(static_cast<int>(width)));
        return false;
    }
    bool writeConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t value) override {
        calls.push_back("w " + where(at) + " " + std::to_string(static_cast<int>(width)));
        written.push_back(value);
        return true;
    }
    bool configPresent(const PciConfigAddress& at) override {
        calls.push_back("p " + where(at));
        return true;
    }

private:
    static std::string where(const PciConfigAddress& at) {
        char text[48];
        std::snprintf(text, sizeof text, "%s %X.%X.%X.%X.%X", at.extended ? "ext" : "std", at.segment, at.bus,
                      at.device, at.function, at.reg);
        return text;
    }
};

TEST(PciConfigAdapter, EveryOperationReachesThePrimitiveOfItsSpaceAndWidth) {
    PrimitiveLog pci;
    std::uint8_t b = 0x5A;
    std::uint16_t w = 0x5A5A;
    std::uint32_t d = 0x5A5A5A5A;
    EXPECT_FALSE(pci.read(1, 2, 3, 0x44, d));
    EXPECT_FALSE(pci.read8(1, 2, 3, 0x45, b));
    EXPECT_FALSE(pci.read16(1, 2, 3, 0x46, w));
    EXPECT_FALSE(pci.read32(1, 2, 3, 0x48, d));
    EXPECT_FALSE(pci.extRead8(7, 1, 2, 3, 0x1C5, b));
    EXPECT_FALSE(pci.extRead16(7, 1, 2, 3, 0x1C6, w));
    EXPECT_FALSE(pci.extRead32(7, 1, 2, 3, 0x1C8, d));
    EXPECT_EQ(b, 0x5A) << "a read that fills nothing leaves the variable";
    EXPECT_EQ(w, 0x5A5A);
    EXPECT_EQ(d, 0x5A5A5A5Au);
    EXPECT_TRUE(pci.write(1, 2, 3, 0x44, 0x11111111));
    EXPECT_TRUE(pci.write8(1, 2, 3, 0x45, 0x22));
    EXPECT_TRUE(pci.write16(1, 2, 3, 0x46, 0x3333));
    EXPECT_TRUE(pci.write32(1, 2, 3, 0x48, 0x44444444));
    EXPECT_TRUE(pci.extWrite8(7, 1, 2, 3, 0x1C5, 0x55));
    EXPECT_TRUE(pci.extWrite16(7, 1, 2, 3, 0x1C6, 0x6666));
    EXPECT_TRUE(pci.extWrite32(7, 1, 2, 3, 0x1C8, 0x77777777));
    EXPECT_TRUE(pci.devicePresent(1, 2, 3));
    EXPECT_TRUE(pci.extDevicePresent(7, 1, 2, 3));

    EXPECT_EQ(pci.calls, (std::vector<std::string>{
                             "r std 0.1.2.3.44 4", "r std 0.1.2.3.45 1", "r std 0.1.2.3.46 2", "r std 0.1.2.3.48 4",
                             "r ext 7.1.2.3.1C5 1", "r ext 7.1.2.3.1C6 2", "r ext 7.1.2.3.1C8 4",
                             "w std 0.1.2.3.44 4", "w std 0.1.2.3.45 1", "w std 0.1.2.3.46 2", "w std 0.1.2.3.48 4",
                             "w ext 7.1.2.3.1C5 1", "w ext 7.1.2.3.1C6 2", "w ext 7.1.2.3.1C8 4",
                             "p std 0.1.2.3.0", "p ext 7.1.2.3.0"}));
    EXPECT_EQ(pci.written, (std::vector<std::uint32_t>{0x11111111, 0x22, 0x3333, 0x44444444, 0x55, 0x6666,
                                                       0x77777777}));
}

TEST(PciConfigAdapter, LanesOfTheAlignedDword) {
    struct Case {
        std::uint16_t reg;
        AccessWidth width;
        std::uint32_t lane;      // of 44332211h
        std::uint32_t replaced;  // 44332211h with the lane set to all ones
    };
    const Case cases[] = {
        {0x40, AccessWidth::Byte, 0x11, 0x443322FF},  {0x41, AccessWidth::Byte, 0x22, 0x4433FF11},
        {0x42, AccessWidth::Byte, 0x33, 0x44FF2211},  {0x1C7, AccessWidth::Byte, 0x44, 0xFF332211},
        {0x40, AccessWidth::Word, 0x2211, 0x4433FFFF}, {0x41, AccessWidth::Word, 0x2211, 0x4433FFFF},
        {0x42, AccessWidth::Word, 0x4433, 0xFFFF2211}, {0x1C7, AccessWidth::Word, 0x4433, 0xFFFF2211},
        {0x40, AccessWidth::Dword, 0x44332211, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        SCOPED_TRACE(static_cast<int>(c.width));
        EXPECT_EQ(PrimitiveLog::laneOf(0x44332211, c.reg, c.width), c.lane);
        EXPECT_EQ(PrimitiveLog::withLane(0x44332211, c.reg, c.width, 0xFFFFFFFF), c.replaced)
            << "bits above the width are not written";
    }
}

// Ports as a log, reading each port's number back.
class PortLog final : public IoPortAdapter {
public:
    std::vector<std::string> calls;
    void setCore(int) override {}

protected:
    bool readPort(std::uint16_t port, AccessWidth width, std::uint32_t& value, bool noPin) override {
        calls.push_back(line('r', port, width, noPin));
        value = 0xABCD0000u | port;
        return true;
    }
    bool writePort(std::uint16_t port, AccessWidth width, std::uint32_t value, bool noPin) override {
        calls.push_back(line('w', port, width, noPin) + " " + std::to_string(value));
        return true;
    }

private:
    static std::string line(char kind, std::uint16_t port, AccessWidth width, bool noPin) {
        return std::string(1, kind) + " " + std::to_string(port) + " " + std::to_string(static_cast<int>(width)) +
               (noPin ? " here" : "");
    }
};

TEST(IoPortAdapter, EveryOperationReachesThePrimitiveOfItsWidth) {
    PortLog ports;
    std::uint8_t b = 0;
    std::uint16_t w = 0;
    std::uint32_t d = 0;
    ports.read8(0x80, b, false);
    ports.read16(0x80, w, true);
    ports.read32(0xCFC, d, false);
    EXPECT_EQ(b, 0x80) << "the low byte";
    EXPECT_EQ(w, 0x0080);
    EXPECT_EQ(d, 0xABCD0CFCu);
    ports.read32Here(0xCFC, d);
    ports.write8(0x80, 1, false);
    ports.write16(0x80, 2, true);
    ports.write32(0xCF8, 3, false);
    ports.write32Here(0xCF8, 4);
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"r 128 1", "r 128 2 here", "r 3324 4", "r 3324 4 here",
                                                     "w 128 1 1", "w 128 2 here 2", "w 3320 4 3",
                                                     "w 3320 4 here 4"}));
}

} // namespace
} // namespace kestrune
