#include "cpu/CoreIdentity.h"
#include "sim/machine/MachineFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace kestrune {
namespace {

// A CPUID object that answers from a fixed table, for decoding tests.
class TableCpuid final : public CpuidAccess {
public:
    std::map<std::uint32_t, CpuidResult> leaves;
    void setCore(int) override {}
    bool isSupported() override { return true; }
    CpuidResult& cpuid(std::uint32_t leaf, CpuidResult& regs, bool) override {
        const auto it = leaves.find(leaf);
        regs = it == leaves.end() ? CpuidResult{} : it->second;
        return regs;
    }
};

struct SignatureCase {
    const char* what;
    std::uint32_t eax;
    int family, model, stepping, revision;
};

TEST(CoreIdentity, DecodesSignatures) {
    const SignatureCase cases[] = {
        {"base family 6", 0x000006FA, 6, 0x0F, 0xA, -1},
        {"0Fh rev F (ext model 4)", 0x00040F33, 0x0F, 0x43, 3, 5},
        {"0Fh ext model 0", 0x00000F48, 0x0F, 0x04, 8, 0},
        {"0Fh ext model 1", 0x00010F40, 0x0F, 0x14, 0, 3},
        {"0Fh ext model 3", 0x00030F40, 0x0F, 0x34, 0, 4},
        {"0Fh ext model 12 is the newer encoding", 0x000C0F40, 0x0F, 0xC4, 0, 5},
        {"0Fh ext model 8", 0x00080F40, 0x0F, 0x84, 0, 6},
        {"0Fh ext model 9 unknown", 0x00090F40, 0x0F, 0x94, 0, -1},
        {"ext family 1 added to 0Fh", 0x00100F23, 0x10, 0x02, 3, 1},
        {"10h model 4", 0x00100F42, 0x10, 0x04, 2, 2},
        {"10h model 7", 0x00100F72, 0x10, 0x07, 2, -1},
        {"10h model 9", 0x00100F91, 0x10, 0x09, 1, 3},
        {"10h extended model 1 (model 12h)", 0x00110F21, 0x10, 0x12, 1, -1},
        {"11h model 3", 0x00200F31, 0x11, 0x03, 1, 1},
        {"11h model 2", 0x00200F21, 0x11, 0x02, 1, 0},
        {"11h model 5", 0x00200F51, 0x11, 0x05, 1, -1},
        {"sum 16h is unknown", 0x00700F00, -1, 0x00, 0, -1},
        {"ext family on base 6 is still added", 0x00100600, -1, 0x00, 0, -1},
    };
    for (const auto& c : cases) {
        TableCpuid cpuid;
        cpuid.leaves[1] = {c.eax, 0, 0, 0};
        CoreIdentity id(&cpuid, nullptr, nullptr);
        EXPECT_EQ(id.family(), c.family) << c.what;
        EXPECT_EQ(id.model(), c.model) << c.what;
        EXPECT_EQ(id.stepping(), c.stepping) << c.what;
        EXPECT_EQ(id.revisionIndex(), c.revision) << c.what;
    }
}

TEST(CoreIdentity, SignatureEncoderRoundTrips) {
    for (int family : {6, 0x0F, 0x10, 0x11, 0x12, 0x13}) {
        const std::uint32_t eax = sim::cpuidSignature(family, 0x6B, 2);
        EXPECT_EQ(CoreIdentity::familyOf(eax), family);
        EXPECT_EQ(CoreIdentity::modelOf(eax), 0x6B);
    }
}

struct CapabilityCase {
    std::uint32_t signature;
    std::uint32_t edx;
    bool can;
};

TEST(CoreIdentity, PstateCapabilityByFamily) {
    const CapabilityCase cases[] = {
        {0x00040F33, 0x06, true},    // 0Fh: FID and VID control
        {0x00040F33, 0x02, false},   // 0Fh: FID only
        {0x00040F33, 0x80, false},   // 0Fh ignores bit 7
        {0x00100F23, 0x80, true},    // 10h: bit 7 alone decides
        {0x00100F23, 0x06, false},   // 10h ignores bits 1 and 2
        {0x00200F31, 0x1F9, true},
    };
    for (const auto& c : cases) {
        TableCpuid cpuid;
        cpuid.leaves[1] = {c.signature, 0, 0, 0};
        cpuid.leaves[0x80000007u] = {0, 0, 0, c.edx};
        EXPECT_EQ(CoreIdentity(&cpuid, nullptr, nullptr).canTransitionPstates(), c.can)
            << std::hex << c.signature << " " << c.edx;
    }
}

TEST(CoreIdentity, VendorAndBrand) {
    sim::CpuDescription cpu;
    cpu.vendor = "AuthenticORV";
    cpu.brand = "   ORV Halcyon Quad 9850";  // leading blanks are kept
    TableCpuid cpuid;
    for (const auto& [leaf, r] : sim::generateCpuid(cpu, 0, 4)) cpuid.leaves[leaf] = {r.eax, r.ebx, r.ecx, r.edx};
    CoreIdentity id(&cpuid, nullptr, nullptr);
    EXPECT_TRUE(id.isVendorOrv());
    EXPECT_FALSE(id.isGenuineIntel());
    char brand[64];
    std::memset(brand, 'x', sizeof brand);
    id.brandString(brand);
    EXPECT_STREQ(brand, "   ORV Halcyon Quad 9850");
    EXPECT_EQ(brand[std::strlen(brand) + 1], 'x') << "copies up to and including the first zero byte only";

    cpuid.leaves[0] = {1, 0x756E6547, 0x6C65746E, 0x49656E69};  // "GenuineIntel"
    EXPECT_FALSE(id.isVendorOrv());
    EXPECT_TRUE(id.isGenuineIntel());
}

TEST(CoreIdentity, BrandOfFullLengthIsTerminated) {
    TableCpuid cpuid;
    for (std::uint32_t i = 0; i < 3; ++i) {
        cpuid.leaves[0x80000002u + i] = {0x41414141, 0x41414141, 0x41414141, 0x41414141};
    }
    char brand[64] = {};
    CoreIdentity(&cpuid, nullptr, nullptr).brandString(brand);
    EXPECT_EQ(std::strlen(brand), 48u);
}

} // namespace
} // namespace kestrune
