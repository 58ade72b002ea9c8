#include "toolsd/ServicePolicy.h"

#include <cstdio>

namespace kestrune::toolsd {

namespace {

// How a register may be written.
enum class Write {
    Never,
    OnlyBits,   // only the bits of `bits` may differ from the register's current value
    WithinBits  // the value may have no bit outside `bits`
};

struct MsrRule {
    std::uint32_t first;
    std::uint32_t last;
    Write write;
    std::uint64_t bits;
};

// The registers the program reads, and what it writes to them.
constexpr MsrRule kMsrRules[] = {
    // Northbridge configuration: the extended configuration access bit (33) is
    // set and put back around P-state work, bit 46 opens extended registers to the ports.
    {0xC001001F, 0xC001001F, Write::OnlyBits, std::uint64_t{1} << 33 | std::uint64_t{1} << 46},
    {0xC0010042, 0xC0010042, Write::Never, 0},  // FID/VID status (family 0Fh)
    // The ECAM base: read only. The program moves the window only when asked
    // for a base of its own, and nothing asks.
    {0xC0010058, 0xC0010058, Write::Never, 0},
    {0xC0010062, 0xC0010062, Write::WithinBits, 0x7},  // P-state control: the P-state number
    {0xC0010063, 0xC0010063, Write::Never, 0},         // P-state status
    // P-state definitions 0-7: enable (63), NB VID (31:25), NB DID (22), VID,
    // DID and FID (15:0); the rest is kept as read.
    {0xC0010064, 0xC001006B, Write::OnlyBits, 0x80000000FE40FFFFull},
    // Operating-point control: FID, DID, VID, P-state, NB DID, NB VID.
    {0xC0010070, 0xC0010070, Write::WithinBits, 0xFE47FFFFull},
    {0xC0010071, 0xC0010071, Write::Never, 0},  // operating-point status
};

const MsrRule* ruleOf(std::uint32_t msr) {
    for (const MsrRule& r : kMsrRules) {
        if (msr >= r.first && msr <= r.last) return &r;
    }
    return nullptr;
}

std::string hex(std::uint64_t v, int digits) {
    char s[24];
    std::snprintf(s, sizeof s, "%0*llX", digits, static_cast<unsigned long long>(v));
    return s;
}

constexpr std::uint8_t kFirstNorthBridge = 0x18;
constexpr std::uint8_t kLastNorthBridge = 0x1F;

} // namespace

ServicePolicy ServicePolicy::fromSystem(const std::string& root) {
    return ServicePolicy(FirmwareAreas::fromSystem(root), EcamWindows::fromSystem(root));
}

ServicePolicy::Verdict ServicePolicy::msrRead(std::uint32_t msr) const {
    if (!ruleOf(msr)) return "not a register this program reads";
    return std::nullopt;
}

bool ServicePolicy::msrWriteKeepsBits(std::uint32_t msr) const {
    const MsrRule* r = ruleOf(msr);
    return r && r->write == Write::OnlyBits;
}

ServicePolicy::Verdict ServicePolicy::msrWrite(std::uint32_t msr, std::uint64_t current, std::uint64_t value) const {
    const MsrRule* r = ruleOf(msr);
    if (!r || r->write == Write::Never) return "not a register this program writes";
    const std::uint64_t stray = r->write == Write::OnlyBits ? (value ^ current) & ~r->bits : value & ~r->bits;
    if (stray != 0) {
        const char* what =
            r->write == Write::OnlyBits ? "changes bits it may not: " : "sets bits the register has no field for: ";
        return what + hex(stray, 16);
    }
    return std::nullopt;
}

ServicePolicy::Verdict ServicePolicy::pci(platform::PciFunctionAddress where, std::uint16_t reg, int width,
                                          bool write) const {
    const bool northBridge =
        where.segment == 0 && where.bus == 0 && where.device >= kFirstNorthBridge && where.device <= kLastNorthBridge;
    if (northBridge) return std::nullopt;
    if (write) return "writes only to the north bridge's functions";
    // Vendor id at 0, device id at 2.
    if (reg + width > 4) return "only the vendor and device ids outside the north bridge";
    return std::nullopt;
}

ServicePolicy::Verdict ServicePolicy::physicalRead(std::uint64_t address, std::uint64_t length) const {
    if (!firmware_.contains(address, length)) return "outside the firmware areas";
    if (ecam_.overlaps(address, length)) return "in the configuration space window";
    return std::nullopt;
}

ServicePolicy::Verdict ServicePolicy::mapped(std::uint64_t address, std::uint64_t length, bool write) const {
    const std::optional<EcamTarget> target = ecam_.decode(address);
    if (!target) return "outside the configuration space window";
    if (length == 0 || target->reg + length > 4096) return "beyond the function's configuration space";
    return pci(target->function, target->reg, static_cast<int>(length), write);
}

ServicePolicy::Verdict ServicePolicy::configData(std::uint32_t configAddress, std::uint16_t port, int width,
                                                 bool write) const {
    if ((configAddress & 0x80000000u) == 0) return "no configuration address selected";
    platform::PciFunctionAddress where;
    where.bus = static_cast<std::uint8_t>(configAddress >> 16);
    where.device = static_cast<std::uint8_t>((configAddress >> 11) & 0x1F);
    where.function = static_cast<std::uint8_t>((configAddress >> 8) & 0x7);
    // Address bits 27:24 carry register bits 11:8 where the processor takes them.
    const auto reg = static_cast<std::uint16_t>(((configAddress >> 24) & 0xF) << 8 | (configAddress & 0xFC) |
                                                (port - kConfigDataPort));
    return pci(where, reg, width, write);
}

} // namespace kestrune::toolsd
