/*
 * Builds an in-memory ACPI image (a root pointer and its tables, each with an address) from a
 * description, and encodes the AML objects that go into it. buildAcpiImage runs a fixed pipeline
 * over one Layout. It checks the description, moves raw tables out of it, plans FACS/DSDT/FACP,
 * then the SSDTs, MCFG and the remaining raw tables, and applies checksum and list choices. It
 * then sizes the RSDT/XSDT, places every table, writes the addresses tables name, computes
 * checksums and builds the root pointer. The order is required: addresses exist only after
 * placement, and checksums must cover the written addresses. The result is regions sorted by
 * address and checked for overlap.
 */
#include "sim/firmware/AcpiTableBuilder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

namespace kestrune::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The common ACPI table header: signature, length, revision, checksum, OEM fields and creator
// fields.
constexpr std::size_t kHeaderLength = 36;
// The root pointer must lie in this BIOS area, E0000h up to but not including 100000h.
constexpr std::uint64_t kBiosAreaStart = 0xE0000;
constexpr std::uint64_t kBiosAreaEnd = 0x100000;
constexpr std::uint64_t k4GiB = 0x100000000ull;
constexpr std::uint32_t kMaxPadding = 64u << 20;
constexpr int kMaxExtraSsdts = 64;

// Uppercase hex with a 0x prefix, for error messages.
std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

// Little-endian: put(b, 4, 0x1234, 2) sets b[4] = 0x34 and b[5] = 0x12. The caller must have sized
// b to hold offset + width bytes.
void put(Bytes& b, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        b[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// The sum wraps modulo 256. It stops at length or at the end of b, whichever comes first.
std::uint8_t byteSum(const Bytes& b, std::size_t length) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < length && i < b.size(); ++i) sum += b[i];
    return static_cast<std::uint8_t>(sum);
}

// Fills the standard header fields except the length at 4 and the checksum at 9, which finishTable
// writes last.
Bytes tableHeader(const char* signature, std::uint8_t revision) {
    Bytes h(kHeaderLength, 0);
    std::memcpy(h.data(), signature, 4);
    h[8] = revision;
    std::memcpy(h.data() + 10, "ORVSIM", 6);
    std::memcpy(h.data() + 16, "KESTRUNE", 8);
    put(h, 24, 1, 4);
    std::memcpy(h.data() + 28, "KSIM", 4);
    put(h, 32, 1, 4);
    return h;
}

// Fills in the length and the checksum at byte 9; a bad checksum leaves the sum at 1.
void finishTable(Bytes& table, bool badChecksum) {
    // The length is written first, because the checksum covers it.
    put(table, 4, table.size(), 4);
    // The field is zeroed so its old value does not count in the sum. If the other bytes sum to
    // 0x37, byte 9 becomes 0xC9 (sum 0), or 0xCA when a bad checksum is asked for.
    table[9] = 0;
    table[9] = static_cast<std::uint8_t>(-byteSum(table, table.size()) + (badChecksum ? 1 : 0));
}

// An ACPI NameSeg is exactly four characters: a capital letter or underscore first, then capitals,
// underscores or digits.
bool isValidName(const std::string& name) {
    if (name.size() != 4) return false;
    const auto lead = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
    const auto rest = [&](char c) { return lead(c) || (c >= '0' && c <= '9'); };
    return lead(name[0]) && rest(name[1]) && rest(name[2]) && rest(name[3]);
}

// Copies the characters without checking them. Processor names are checked in checkDescription,
// and the other names passed here are fixed literals.
Bytes nameSeg(const std::string& name) {
    return Bytes(name.begin(), name.end());
}

// Op, PkgLength, body.
Bytes withPkgLength(Bytes op, const Bytes& body) {
    append(op, amlPkgLength(body.size()));
    append(op, body);
    return op;
}

Bytes scope(const Bytes& nameString, const Bytes& terms) {
    Bytes body = nameString;
    append(body, terms);
    return withPkgLength({0x10}, body);
}

// A processor object: opcode 5B 83, then the name, the processor id, and the processor block
// address and length.
Bytes processorObject(const AcpiProcessor& p, const Bytes& terms) {
    Bytes body = nameSeg(p.name);
    body.push_back(p.id);
    body.insert(body.end(), {0x10, 0x08, 0x00, 0x00});  // processor block at 810h
    body.push_back(6);                                   // of 6 bytes
    append(body, terms);
    return withPkgLength({0x5B, 0x83}, body);
}

Bytes nameObject(const std::string& name, const Bytes& value) {
    Bytes out{0x08};
    append(out, nameSeg(name));
    append(out, value);
    return out;
}

// A named Buffer whose size is a DWord constant followed by that many zero bytes. For 16 bytes,
// the body is 5 + 16 = 21 bytes.
Bytes paddingBuffer(std::uint32_t bytes) {
    Bytes body{0x0C};
    body.resize(5);
    put(body, 1, bytes, 4);
    body.resize(body.size() + bytes, 0);
    return nameObject("PADB", withPkgLength({0x11}, body));
}

struct Planned {
    std::string name;
    Bytes bytes;
    std::uint64_t address = 0;
    // Set only for raw tables that give an address. placeTables then skips the cursor for them.
    std::optional<std::uint64_t> fixedAddress;
    // Only listable tables may appear in the RSDT or XSDT.
    bool listable = false;
    TableLists lists = TableLists::Both;
    // The generated and raw FACS use 64; every other table uses 16.
    std::size_t alignment = 16;
    // The bytes of a raw table are kept as given, including their checksum.
    bool raw = false;
};

bool inRsdt(TableLists l) {
    return l == TableLists::Both || l == TableLists::Rsdt;
}
bool inXsdt(TableLists l) {
    return l == TableLists::Both || l == TableLists::Xsdt;
}

// The raw tables of a description, read and checked, and which of them are the
// FACP, DSDT and FACS (at most one each).
struct RawTables {
    std::vector<Planned> tables;  // a table taken into the layout is left with an empty name
    std::optional<std::size_t> facp;
    std::optional<std::size_t> dsdt;
    std::optional<std::size_t> facs;
};

// The tables in layout order, and where those that name others stand in it.
struct Layout {
    std::vector<Planned> tables;
    std::optional<std::size_t> facs;
    std::optional<std::size_t> dsdt;
    std::optional<std::size_t> facp;
    bool generatedFacp = false;
    std::size_t rsdt = 0;
    std::optional<std::size_t> xsdt;
    std::vector<std::size_t> rsdtEntries;
    std::vector<std::size_t> xsdtEntries;

    // Returns an index rather than a pointer, because later push_backs may move the vector.
    std::size_t add(std::string name, Bytes bytes) {
        Planned t;
        t.name = std::move(name);
        t.bytes = std::move(bytes);
        tables.push_back(std::move(t));
        return tables.size() - 1;
    }
    std::size_t take(RawTables& raws, std::size_t which) {
        tables.push_back(std::move(raws.tables[which]));
        raws.tables[which].name.clear();  // marks it taken
        return tables.size() - 1;
    }
};

void checkDescription(const AcpiDescription& d) {
    if (d.revision != 0 && d.revision != 2) throw AcpiBuildError("the root pointer revision must be 0 or 2");
    const std::size_t rsdpLength = d.revision == 0 ? 20 : 36;
    // With revision 2, the address 0xFFFF0 ends at 0x100014, beyond the area, and is refused.
    if (d.rootPointerAddress < kBiosAreaStart || d.rootPointerAddress + rsdpLength > kBiosAreaEnd ||
        d.rootPointerAddress % 16 != 0) {
        throw AcpiBuildError("the root pointer address " + hex(d.rootPointerAddress) +
                             " must be 16-byte aligned inside E0000h-FFFFFh");
    }
    if (d.tablesAddress == 0 || d.tablesAddress >= k4GiB) {
        throw AcpiBuildError("the tables address " + hex(d.tablesAddress) + " must be above 0 and below 4 GiB");
    }
    if (d.dsdtPadding > kMaxPadding) throw AcpiBuildError("the DSDT padding is above 64 MiB");
    // The extra SSDT count must be between 0 and 64 inclusive.
    if (d.extraSsdts < 0 || d.extraSsdts > kMaxExtraSsdts) throw AcpiBuildError("at most 64 extra SSDTs");
    for (const AcpiProcessor& p : d.processors) {
        if (!isValidName(p.name)) throw AcpiBuildError("\"" + p.name + "\" is not a four-character ACPI name");
    }
}

// Raw tables come first: they decide which tables are generated. Their bytes move
// out of the description: a table is held once, however large.
RawTables takeRawTables(AcpiDescription& d) {
    RawTables raws;
    raws.tables.reserve(d.rawTables.size());
    for (AcpiRawTable& r : d.rawTables) {
        Planned t;
        t.raw = true;
        const std::string what = "raw ACPI table" + (r.path.empty() ? std::string() : " \"" + r.path + "\"");
        t.bytes = std::move(r.bytes);
        if (t.bytes.size() < kHeaderLength) throw AcpiBuildError(what + " is shorter than a 36-byte table header");
        std::uint32_t length = 0;
        // The length field is read little-endian from bytes 4 to 7: 24 00 00 00 reads as 36.
        for (int i = 3; i >= 0; --i) length = length << 8 | t.bytes[4 + static_cast<std::size_t>(i)];
        if (length != t.bytes.size()) {
            throw AcpiBuildError(what + " says it is " + std::to_string(length) + " bytes long but has " +
                                 std::to_string(t.bytes.size()));
        }
        t.name.assign(t.bytes.begin(), t.bytes.begin() + 4);
        t.fixedAddress = r.address;
        const bool namedByFacp = t.name == "DSDT" || t.name == "FACS";
        // By default the DSDT and FACS are left out of the root lists, because the FACP names
        // them. Every other raw table goes in both lists.
        t.lists = r.lists.value_or(namedByFacp ? TableLists::None : TableLists::Both);
        t.listable = true;
        if (t.name == "FACS") t.alignment = 64;
        raws.tables.push_back(std::move(t));
    }
    for (std::size_t i = 0; i < raws.tables.size(); ++i) {
        const std::string& name = raws.tables[i].name;
        std::optional<std::size_t>* slot = name == "FACP"   ? &raws.facp
                                           : name == "DSDT" ? &raws.dsdt
                                           : name == "FACS" ? &raws.facs
                                                            : nullptr;
        if (slot == nullptr) continue;
        // At most one raw FACP, DSDT and FACS each is allowed, since only one of each can be
        // named.
        if (slot->has_value()) throw AcpiBuildError("two raw tables with the signature " + name);
        *slot = i;
    }
    const bool anyInDsdt = std::any_of(d.processors.begin(), d.processors.end(), [](const AcpiProcessor& p) {
        return p.placement == AcpiProcessor::Placement::Dsdt;
    });
    // DSDT processor objects and padding are written only into the generated DSDT. A raw DSDT, or
    // a raw FACP that brings its own, would leave them nowhere to go.
    if ((raws.facp || raws.dsdt) && (anyInDsdt || d.dsdtPadding != 0)) {
        throw AcpiBuildError("processors placed in the DSDT and DSDT padding need the generated DSDT, "
                             "but a raw FACP or DSDT is given");
    }
    return raws;
}

std::uint8_t amlRevision(const AcpiDescription& d) {
    // A DSDT/SSDT revision below 2 tells an AML interpreter that integers are 32 bits. Revision 0
    // descriptions get 1, all others get 2.
    return d.revision == 0 ? 1 : 2;
}

// The DSDT holds every processor object, with the _PSS of those placed there.
Bytes generatedDsdt(const AcpiDescription& d) {
    Bytes t = tableHeader("DSDT", amlRevision(d));
    Bytes processors;
    for (const AcpiProcessor& p : d.processors) {
        const bool pssHere = p.hasPss && p.placement == AcpiProcessor::Placement::Dsdt;
        append(processors, processorObject(p, pssHere ? amlPssObject(p.pss, p.encoding) : Bytes{}));
    }
    // The processor objects go under \_PR_. With no processors, no scope is written.
    if (!processors.empty()) append(t, scope({0x5C, '_', 'P', 'R', '_'}, processors));
    if (d.dsdtPadding != 0) append(t, paddingBuffer(d.dsdtPadding));
    return t;
}

// FACS, DSDT and FACP: generated unless raw ones are given. A raw FACP brings its
// own FACS and DSDT (or none).
void planFixedTables(const AcpiDescription& d, RawTables& raws, Layout& layout) {
    // A raw FACP already names its FACS and DSDT, so nothing is generated. Only the raw ones that
    // are present are taken in.
    if (raws.facp) {
        layout.facp = layout.take(raws, *raws.facp);
        if (raws.facs) layout.facs = layout.take(raws, *raws.facs);
        if (raws.dsdt) layout.dsdt = layout.take(raws, *raws.dsdt);
        return;
    }
    if (raws.facs) {
        layout.facs = layout.take(raws, *raws.facs);
    } else {
        Bytes f(64, 0);
        std::memcpy(f.data(), "FACS", 4);
        put(f, 4, 64, 4);
        // The FACS version field is 0 for a revision 0 description and 1 otherwise.
        f[32] = d.revision == 0 ? 0 : 1;
        layout.facs = layout.add("FACS", std::move(f));
        layout.tables[*layout.facs].alignment = 64;
    }
    layout.dsdt = raws.dsdt ? layout.take(raws, *raws.dsdt) : layout.add("DSDT", generatedDsdt(d));
    // Its header and the addresses it names are filled in once every table has its place.
    layout.facp = layout.add("FACP", Bytes(d.revision == 0 ? 116 : 244, 0));
    layout.tables[*layout.facp].listable = true;
    // Tells fillAddresses that this FACP's contents are ours to write. A raw FACP is left
    // untouched.
    layout.generatedFacp = true;
}

// The SSDTs (the processors' own, then the extra ones), the MCFG, then the raw
// tables not placed yet.
void planListedTables(const AcpiDescription& d, RawTables& raws, Layout& layout) {
    int ssdtCount = 0;
    for (const AcpiProcessor& p : d.processors) {
        if (p.placement != AcpiProcessor::Placement::Ssdt || !p.hasPss) continue;
        Bytes t = tableHeader("SSDT", amlRevision(d));
        // Root prefix and DualNamePrefix, so the scope path is \_PR_ followed by the processor's
        // name.
        Bytes path{0x5C, 0x2E, '_', 'P', 'R', '_'};
        append(path, nameSeg(p.name));
        append(t, scope(path, amlPssObject(p.pss, p.encoding)));
        // Generated SSDTs are named SSDT1, SSDT2 and so on in order. These are the names that
        // badChecksums and lists refer to.
        layout.tables[layout.add("SSDT" + std::to_string(++ssdtCount), std::move(t))].listable = true;
    }
    for (int i = 1; i <= d.extraSsdts; ++i) {
        Bytes t = tableHeader("SSDT", amlRevision(d));
        char name[16];
        // Extra SSDT i holds \_SB_.Tnnn = i: i = 10 gives T00A, encoded with a byte prefix as 0A
        // 0A.
        std::snprintf(name, sizeof name, "T%03X", static_cast<unsigned>(i) & 0xFFF);
        append(t, scope({0x5C, '_', 'S', 'B', '_'}, nameObject(name, amlInteger(static_cast<unsigned>(i),
                                                                                 AmlIntegerEncoding::Compiler))));
        layout.tables[layout.add("SSDT" + std::to_string(++ssdtCount), std::move(t))].listable = true;
    }
    if (d.mcfgBase) {
        Bytes t = tableHeader("MCFG", 1);
        // The header, 8 reserved bytes and one 16-byte allocation entry. The base address goes at
        // 44, segment 0 at 52, start bus 0 at 54 and end bus at 55.
        t.resize(kHeaderLength + 8 + 16, 0);
        put(t, 44, *d.mcfgBase, 8);
        t[44 + 11] = 0xFF;  // buses 0-255 of segment 0
        layout.tables[layout.add("MCFG", std::move(t))].listable = true;
    }
    for (Planned& t : raws.tables) {
        // Raw tables that were not taken come after the generated ones, in the order given.
        if (!t.name.empty()) layout.tables.push_back(std::move(t));
    }
}

// The description's bad checksums and list choices name generated tables that exist.
void applyChoices(const AcpiDescription& d, Layout& layout) {
    std::set<std::string> known;  // raw tables are placed as they are: their checksums are their own
    for (const Planned& t : layout.tables) {
        if (!t.raw) known.insert(t.name);
    }
    known.insert("RSDP");
    known.insert("RSDT");
    // The RSDT and XSDT are not in the layout yet, so their names are added by hand.
    if (d.revision != 0) known.insert("XSDT");
    for (const std::string& name : d.badChecksums) {
        if (known.count(name) == 0) throw AcpiBuildError("no table \"" + name + "\" to give a bad checksum");
    }
    for (const auto& entry : d.lists) {
        const std::string& name = entry.first;
        auto it = std::find_if(layout.tables.begin(), layout.tables.end(),
                               [&](const Planned& t) { return t.name == name && !t.raw; });
        if (it == layout.tables.end() || !it->listable) throw AcpiBuildError("no listed table \"" + name + "\"");
        it->lists = entry.second;
    }
}

// The RSDT and (revision 2) XSDT, sized for the tables they list.
void planRootTables(const AcpiDescription& d, Layout& layout) {
    for (std::size_t i = 0; i < layout.tables.size(); ++i) {
        if (!layout.tables[i].listable) continue;
        if (inRsdt(layout.tables[i].lists)) layout.rsdtEntries.push_back(i);
        if (d.revision != 0 && inXsdt(layout.tables[i].lists)) layout.xsdtEntries.push_back(i);
    }
    // The zero entry is one extra slot that stays zero, because fillAddresses writes only the real
    // entries.
    const bool zeroInRsdt = inRsdt(d.zeroEntry) && d.zeroEntry != TableLists::None;
    const bool zeroInXsdt = d.revision != 0 && inXsdt(d.zeroEntry) && d.zeroEntry != TableLists::None;
    // Three listed tables plus a zero entry give an RSDT of 36 + 16 = 52 bytes. With the same
    // entries, the XSDT is 36 + 32 = 68 bytes.
    layout.rsdt = layout.add("RSDT", Bytes(kHeaderLength + 4 * (layout.rsdtEntries.size() + zeroInRsdt), 0));
    if (d.revision != 0) {
        layout.xsdt = layout.add("XSDT", Bytes(kHeaderLength + 8 * (layout.xsdtEntries.size() + zeroInXsdt), 0));
    }
}

// Tables without an address of their own follow each other from the tables address.
void placeTables(const AcpiDescription& d, Layout& layout) {
    std::uint64_t cursor = d.tablesAddress;
    for (Planned& t : layout.tables) {
        if (t.fixedAddress) {
            t.address = *t.fixedAddress;
            continue;
        }
        // Rounds the cursor up to the alignment: 0x1005 with alignment 16 becomes 0x1010.
        cursor = (cursor + t.alignment - 1) / t.alignment * t.alignment;
        t.address = cursor;
        cursor += t.bytes.size();
    }
    // The last table may end exactly at 4 GiB. Fixed-address tables do not move the cursor;
    // overlaps among all tables are caught in assembleImage.
    if (cursor > k4GiB) throw AcpiBuildError("the generated tables do not fit below 4 GiB");
}

std::uint64_t address32(const Layout& layout, std::size_t i, const char* where) {
    const Planned& t = layout.tables[i];
    // These fields hold 32-bit addresses, so a table placed at or above 4 GiB cannot be named in
    // them.
    if (t.address >= k4GiB) {
        throw AcpiBuildError(t.name + " at " + hex(t.address) + " cannot be named by the 32-bit " + where);
    }
    return t.address;
}

// The contents that name other tables' addresses: the generated FACP, the RSDT and the XSDT.
void fillAddresses(const AcpiDescription& d, Layout& layout) {
    if (layout.generatedFacp) {
        Planned& f = layout.tables[*layout.facp];
        Bytes h = tableHeader("FACP", d.revision == 0 ? 1 : 4);
        std::copy(h.begin(), h.end(), f.bytes.begin());
        // FIRMWARE_CTRL and DSDT at offsets 36 and 40. In the generated path, both facs and dsdt
        // are always set.
        put(f.bytes, 36, address32(layout, *layout.facs, "FIRMWARE_CTRL field"), 4);
        put(f.bytes, 40, address32(layout, *layout.dsdt, "DSDT field"), 4);
        if (d.revision != 0) {
            // X_FIRMWARE_CTRL and X_DSDT, the 64-bit copies, exist only in the larger layout.
            put(f.bytes, 132, layout.tables[*layout.facs].address, 8);
            put(f.bytes, 140, layout.tables[*layout.dsdt].address, 8);
        }
    }
    {
        Planned& r = layout.tables[layout.rsdt];
        Bytes h = tableHeader("RSDT", 1);
        std::copy(h.begin(), h.end(), r.bytes.begin());
        for (std::size_t k = 0; k < layout.rsdtEntries.size(); ++k) {
            put(r.bytes, kHeaderLength + 4 * k, address32(layout, layout.rsdtEntries[k], "RSDT"), 4);
        }
    }
    if (layout.xsdt) {
        Planned& x = layout.tables[*layout.xsdt];
        Bytes h = tableHeader("XSDT", 1);
        std::copy(h.begin(), h.end(), x.bytes.begin());
        for (std::size_t k = 0; k < layout.xsdtEntries.size(); ++k) {
            // XSDT entries are 64-bit, so any placed address fits.
            put(x.bytes, kHeaderLength + 8 * k, layout.tables[layout.xsdtEntries[k]].address, 8);
        }
    }
}

// Checksums of the generated tables; raw tables keep theirs.
void finishChecksums(const AcpiDescription& d, Layout& layout) {
    // This must run after fillAddresses, because the checksums cover the addresses just written.
    for (Planned& t : layout.tables) {
        if (t.raw) continue;
        const bool bad = d.badChecksums.count(t.name) != 0;
        if (t.name == "FACS") {
            // No checksum field: the hardware signature makes the byte sum 0, or 1 when asked for a bad one.
            t.bytes[8] = 0;
            t.bytes[8] = static_cast<std::uint8_t>(-byteSum(t.bytes, t.bytes.size()) + (bad ? 1 : 0));
        } else {
            finishTable(t.bytes, bad);
        }
    }
}

// The root pointer, naming the RSDT and (revision 2) the XSDT.
Bytes rootPointer(const AcpiDescription& d, const Layout& layout) {
    const std::size_t rsdpLength = d.revision == 0 ? 20 : 36;
    Bytes rsdp(rsdpLength, 0);
    std::memcpy(rsdp.data(), "RSD PTR ", 8);
    std::memcpy(rsdp.data() + 9, "ORVSIM", 6);
    rsdp[15] = static_cast<std::uint8_t>(d.revision);
    put(rsdp, 16, address32(layout, layout.rsdt, "root pointer"), 4);
    // The first checksum covers only the first 20 bytes, the revision 0 structure.
    rsdp[8] = static_cast<std::uint8_t>(-byteSum(rsdp, 20));
    if (d.revision != 0) {
        put(rsdp, 20, rsdpLength, 4);
        put(rsdp, 24, layout.tables[*layout.xsdt].address, 8);
        // The extended checksum covers all 36 bytes, including byte 8, so it must be computed
        // after the first one.
        rsdp[32] = static_cast<std::uint8_t>(-byteSum(rsdp, rsdpLength));
    }
    // Raising byte 8 by one makes both the 20-byte sum and the 36-byte sum equal 1.
    if (d.badChecksums.count("RSDP") != 0) ++rsdp[8];
    return rsdp;
}

// The image: the root pointer and every table, as memory regions that must not overlap.
AcpiImage assembleImage(const AcpiDescription& d, Bytes rsdp, Layout& layout) {
    AcpiImage image;
    image.rootPointerAddress = d.rootPointerAddress;
    image.tables.push_back({"RSDP", "RSD PTR ", d.rootPointerAddress, static_cast<std::uint32_t>(rsdp.size()),
                            byteSum(rsdp, 20) == 0 && byteSum(rsdp, rsdp.size()) == 0});
    image.regions.push_back({d.rootPointerAddress, std::move(rsdp)});
    for (Planned& t : layout.tables) {
        image.tables.push_back({t.name, std::string(t.bytes.begin(), t.bytes.begin() + 4), t.address,
                                static_cast<std::uint32_t>(t.bytes.size()), byteSum(t.bytes, t.bytes.size()) == 0});
        // The bytes are moved into the image, so the layout's tables are empty afterwards.
        image.regions.push_back({t.address, std::move(t.bytes)});
    }
    std::sort(image.regions.begin(), image.regions.end(),
              [](const AcpiMemoryRegion& a, const AcpiMemoryRegion& b) { return a.address < b.address; });
    for (std::size_t i = 1; i < image.regions.size(); ++i) {
        const AcpiMemoryRegion& a = image.regions[i - 1];
        // Adjacent regions may touch: an end equal to the next start is allowed.
        if (a.address + a.bytes.size() > image.regions[i].address) {
            throw AcpiBuildError("ACPI tables overlap at " + hex(image.regions[i].address));
        }
    }
    return image;
}

} // namespace

std::vector<std::uint8_t> amlPkgLength(std::size_t bodyLength) {
    // The limit is for the total length, PkgLength bytes included: 1 byte holds up to 63, and each
    // further byte widens the range.
    static constexpr std::size_t kLimits[] = {0x3F, 0xFFF, 0xFFFFF, 0xFFFFFFF};
    for (std::size_t n = 1; n <= 4; ++n) {
        const std::size_t total = bodyLength + n;
        if (total > kLimits[n - 1]) continue;
        if (n == 1) return {static_cast<std::uint8_t>(total)};
        // In the lead byte, bits 6-7 hold the count of following bytes and bits 0-3 hold the low
        // nibble of total. A body of 100 gives total 102 = 0x66, encoded as 46 06.
        Bytes out{static_cast<std::uint8_t>((n - 1) << 6 | (total & 0xF))};
        for (std::size_t i = 1; i < n; ++i) out.push_back(static_cast<std::uint8_t>(total >> (4 + 8 * (i - 1))));
        return out;
    }
    throw AcpiBuildError("an AML object of " + std::to_string(bodyLength) + " bytes is too long for a PkgLength");
}

std::vector<std::uint8_t> amlInteger(std::uint64_t value, AmlIntegerEncoding encoding) {
    int width = 1;
    switch (encoding) {
    case AmlIntegerEncoding::Compiler:
        // The compiler encoding uses the one-byte Zero, One and Ones opcodes. Other values start
        // at byte width.
        if (value == 0) return {0x00};
        if (value == 1) return {0x01};
        if (value == ~std::uint64_t{0}) return {0xFF};
        width = 1;
        break;
    case AmlIntegerEncoding::Byte: width = 1; break;
    case AmlIntegerEncoding::Word: width = 2; break;
    case AmlIntegerEncoding::DWord: width = 4; break;
    case AmlIntegerEncoding::QWord: width = 8; break;
    }
    while (width < 8 && value >> (8 * width) != 0) width *= 2;
    // Indexed by the byte width; only 1, 2, 4 and 8 are reached.
    static constexpr std::uint8_t kPrefix[] = {0, 0x0A, 0x0B, 0, 0x0C, 0, 0, 0, 0x0E};
    Bytes out{kPrefix[width]};
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

std::vector<std::uint8_t> amlPssObject(const std::vector<AcpiPssEntry>& entries, AmlIntegerEncoding encoding) {
    // The outer package's element count is a single byte.
    if (entries.size() > 255) throw AcpiBuildError("a _PSS package holds at most 255 entries");
    Bytes elements;
    for (const AcpiPssEntry& e : entries) {
        // Each entry is a package of six integers in _PSS order: frequency, power, latency, bus
        // master latency, control and status.
        Bytes inner{6};
        for (std::uint64_t v : {e.frequency, e.power, e.latency, e.busMasterLatency, e.control, e.status}) {
            append(inner, amlInteger(v, encoding));
        }
        append(elements, withPkgLength({0x12}, inner));
    }
    Bytes outer{static_cast<std::uint8_t>(entries.size())};
    append(outer, elements);
    return nameObject("_PSS", withPkgLength({0x12}, outer));
}

// The description is taken by value, because the raw table bytes are moved out of it.
AcpiImage buildAcpiImage(AcpiDescription d) {
    checkDescription(d);
    RawTables raws = takeRawTables(d);
    Layout layout;
    planFixedTables(d, raws, layout);
    planListedTables(d, raws, layout);
    applyChoices(d, layout);
    planRootTables(d, layout);
    placeTables(d, layout);
    fillAddresses(d, layout);
    finishChecksums(d, layout);
    Bytes rsdp = rootPointer(d, layout);
    return assembleImage(d, std::move(rsdp), layout);
}

} // namespace kestrune::sim
