#include "toolsd/ServicePolicy.h"

#include "toolsd/SupportedProcessor.h"

#include <algorithm>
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

// The north-bridge registers the program writes (each node's device 18h + node),
// and the bits it changes in them; the rest of a write must be the register's
// current value. Every other register of these functions is only read: one
// write to the DRAM address map or controller can hang the machine.
struct PciWriteRule {
    std::uint8_t function;
    std::uint16_t reg;  // the dword's offset
    std::uint32_t bits;
};

constexpr PciWriteRule kPciWriteRules[] = {
    {3, 0x064, 0x00000001},  // F3x64: bit 0 cleared and put back around the P1 definition write
    {3, 0x0A0, 0x20003800},  // F3xA0: bits 29 and 13:11 put back as saved at start-up
    {3, 0x0D8, 0x00000077},  // F3xD8: bits 6:4 and 2:0 put back as saved at start-up
    {3, 0x0DC, 0x0007F000},  // F3xDC: the NB VID, bits 18:12
    {4, 0x1E4, 0x0000FFFF},  // F4x1E4: P1's FID, DID and VID copy put back after the definition write
};

bool isNorthBridge(platform::PciFunctionAddress where) {
    return where.segment == 0 && where.bus == 0 && where.device >= kFirstNorthBridge &&
           where.device <= kLastNorthBridge;
}

const PciWriteRule* pciRuleOf(platform::PciFunctionAddress where, std::uint16_t reg) {
    if (!isNorthBridge(where)) return nullptr;
    for (const PciWriteRule& r : kPciWriteRules) {
        if (r.function == where.function && r.reg == (reg & ~3u)) return &r;
    }
    return nullptr;
}

} // namespace

ServicePolicy ServicePolicy::fromSystem(const std::string& root) {
    int family = 0;
    std::optional<std::string> unsupported = unsupportedProcessor(root, &family);
    return ServicePolicy(FirmwareAreas::fromSystem(root), EcamWindows::fromSystem(root), std::move(unsupported),
                         family);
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

ServicePolicy::Verdict ServicePolicy::operatingPoint(std::uint64_t value,
                                                     const std::vector<std::uint64_t>& definitions) const {
    struct Point {
        unsigned fid, did, vid, nbDid, nbVid;
    };
    const auto point = [](std::uint64_t v) {
        return Point{static_cast<unsigned>(v & 0x3F), static_cast<unsigned>((v >> 6) & 7),
                     static_cast<unsigned>((v >> 9) & 0x7F), static_cast<unsigned>((v >> 22) & 1),
                     static_cast<unsigned>((v >> 25) & 0x7F)};
    };
    // Frequencies compared as (FID + base) / 2^DID, scaled to whole numbers; divisors
    // above 16 are not the processor's.
    const unsigned base = family_ == 0x11 ? 8 : 16;
    const auto speed = [base](const Point& p) { return (p.fid + base) << (4 - p.did); };
    const Point asked = point(value);
    if (asked.did > 4) return "a core divisor the processor does not have: " + std::to_string(asked.did);
    bool any = false, core = false, northBridge = false;
    unsigned lowestVid = 0x7F, lowestNbVid = 0x7F;
    for (const std::uint64_t d : definitions) {
        if ((d >> 63) == 0) continue;
        const Point p = point(d);
        if (p.did > 4) continue;
        any = true;
        lowestVid = std::min(lowestVid, p.vid);
        lowestNbVid = std::min(lowestNbVid, p.nbVid);
        // As fast or faster at no more voltage than asked for.
        core = core || (speed(p) >= speed(asked) && p.vid >= asked.vid);
        northBridge = northBridge || (p.nbDid <= asked.nbDid && p.nbVid >= asked.nbVid);
    }
    if (!any) return "no enabled P-state definition to judge it by";
    if (asked.vid < lowestVid || !core) {
        return "FID " + hex(asked.fid, 2) + " DID " + std::to_string(asked.did) + " VID " + hex(asked.vid, 2) +
               " is faster, or at more voltage, than the core's P-state definitions allow";
    }
    if (asked.nbVid < lowestNbVid || !northBridge) {
        return "NB DID " + std::to_string(asked.nbDid) + " NB VID " + hex(asked.nbVid, 2) +
               " is faster, or at more voltage, than the core's P-state definitions allow";
    }
    return std::nullopt;
}

ServicePolicy::Verdict ServicePolicy::pci(platform::PciFunctionAddress where, std::uint16_t reg, int width,
                                          bool write) const {
    if (write) {
        if (!isNorthBridge(where)) return "writes only to the north bridge's functions";
        if (!pciRuleOf(where, reg)) return "not a register this program writes";
        if (width < 1 || (reg & 3u) + static_cast<unsigned>(width) > 4) return "a write across registers";
        return std::nullopt;
    }
    if (isNorthBridge(where)) return std::nullopt;
    // Vendor id at 0, device id at 2.
    if (reg + width > 4) return "only the vendor and device ids outside the north bridge";
    return std::nullopt;
}

ServicePolicy::Verdict ServicePolicy::pciWrite(platform::PciFunctionAddress where, std::uint16_t reg, int width,
                                               std::uint32_t current, std::uint32_t value) const {
    if (auto why = pci(where, reg, width, true)) return why;
    const unsigned shift = 8 * (reg & 3u);
    const std::uint32_t covered = (width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1)) << shift;
    const std::uint32_t next = (current & ~covered) | ((value << shift) & covered);
    if (const std::uint32_t stray = (next ^ current) & ~pciRuleOf(where, reg)->bits; stray != 0) {
        return "changes bits it may not: " + hex(stray, 8);
    }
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

} // namespace kestrune::toolsd
