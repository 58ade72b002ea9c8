#include "cpu/CoreIdentity.h"

#include <cstring>

namespace kestrune {

CpuidResult CoreIdentity::leaf(std::uint32_t number) const {
    CpuidResult regs{};
    return cpuid_->cpuid(number, regs, false);
}

int CoreIdentity::familyOf(std::uint32_t signature) {
    // The extended family is added whatever the base family is.
    const int f = static_cast<int>(((signature >> 20) & 0xFF) + ((signature >> 8) & 0xF));
    switch (f) {
    case 0x06:
    case 0x0F:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
        return f;
    default:
        return -1;
    }
}

int CoreIdentity::modelOf(std::uint32_t signature) {
    return static_cast<int>(((signature >> 16) & 0xF) << 4 | ((signature >> 4) & 0xF));
}

int CoreIdentity::family() const {
    return familyOf(leaf(1)[0]);
}

int CoreIdentity::model() const {
    return modelOf(leaf(1)[0]);
}

int CoreIdentity::stepping() const {
    return static_cast<int>(leaf(1)[0] & 0xF);
}

int CoreIdentity::revisionIndex() const {
    const std::uint32_t signature = leaf(1)[0];
    const int fam = familyOf(signature);
    const int mod = modelOf(signature);
    if (fam == 0x0F) {
        switch ((signature >> 16) & 0xF) {
        case 0: return 0;
        case 1: return 3;
        case 2: case 3: return 4;
        case 4: case 5: case 12: return 5;
        case 6: case 7: case 8: return 6;
        default: return -1;
        }
    }
    if (fam == 0x10) {
        if (mod <= 1) return 0;
        if (mod <= 3) return 1;
        if (mod <= 6) return 2;
        if (mod == 8 || mod == 9) return 3;
        return -1;
    }
    if (fam == 0x11) {
        if (mod == 0 || mod == 2) return 0;
        if (mod == 1 || mod == 3 || mod == 4) return 1;
        return -1;
    }
    return -1;
}

bool CoreIdentity::vendorIs(const char (&vendor)[13]) const {
    const CpuidResult r = leaf(0);
    char text[13] = {};
    std::memcpy(text, &r[1], 4);
    std::memcpy(text + 4, &r[3], 4);
    std::memcpy(text + 8, &r[2], 4);
    return std::memcmp(text, vendor, 13) == 0;
}

bool CoreIdentity::isVendorOrv() const {
    return vendorIs("AuthenticORV");
}

bool CoreIdentity::isGenuineIntel() const {
    return vendorIs("GenuineIntel");
}

void CoreIdentity::brandString(char* dest) const {
    char buffer[49] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const CpuidResult r = leaf(0x80000002u + i);
        std::memcpy(buffer + 16 * i, r.data(), 16);
    }
    // The buffer's last byte stays zero, so the copy always ends.
    std::memcpy(dest, buffer, std::strlen(buffer) + 1);
}

bool CoreIdentity::canTransitionPstates() const {
    const std::uint32_t d = leaf(0x80000007u)[3];
    if (family() > 0x0F) return (d & 0x80) != 0;
    return (d & 0x2) != 0 && (d & 0x4) != 0;
}

bool CoreIdentity::hasCorePerformanceBoost() const {
    return (leaf(0x80000007u)[3] & 0x200) != 0;
}

bool isProcessorSupported(platform::ProcessorPlacement& os) {
    NativeCpuidAccess cpuid(os, 0);
    CoreIdentity identity(&cpuid, nullptr, nullptr);
    return identity.family() > 6;
}

} // namespace kestrune
