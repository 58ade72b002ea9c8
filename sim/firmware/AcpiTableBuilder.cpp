#include "sim/firmware/AcpiTableBuilder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace kestrune::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderLength = 36;
constexpr std::size_t kMaxRawTableBytes = 16u << 20;
constexpr std::uint64_t kBiosAreaStart = 0xE0000;
constexpr std::uint64_t kBiosAreaEnd = 0x100000;
constexpr std::uint64_t k4GiB = 0x100000000ull;
constexpr std::uint32_t kMaxPadding = 64u << 20;
constexpr int kMaxExtraSsdts = 64;

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

void put(Bytes& b, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        b[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

std::uint8_t byteSum(const Bytes& b, std::size_t length) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < length && i < b.size(); ++i) sum += b[i];
    return static_cast<std::uint8_t>(sum);
}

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
    put(table, 4, table.size(), 4);
    table[9] = 0;
    table[9] = static_cast<std::uint8_t>(-byteSum(table, table.size()) + (badChecksum ? 1 : 0));
}

bool isValidName(const std::string& name) {
    if (name.size() != 4) return false;
    const auto lead = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
    const auto rest = [&](char c) { return lead(c) || (c >= '0' && c <= '9'); };
    return lead(name[0]) && rest(name[1]) && rest(name[2]) && rest(name[3]);
}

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

Bytes paddingBuffer(std::uint32_t bytes) {
    Bytes body{0x0C};
    body.resize(5);
    put(body, 1, bytes, 4);
    body.resize(body.size() + bytes, 0);
    return nameObject("PADB", withPkgLength({0x11}, body));
}

Bytes readRawFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw AcpiBuildError("raw ACPI table \"" + path + "\" cannot be read: " + std::strerror(errno));
    Bytes bytes;
    char chunk[1 << 16];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
        if (bytes.size() > kMaxRawTableBytes) {
            throw AcpiBuildError("raw ACPI table \"" + path + "\" is larger than 16 MiB");
        }
    }
    if (file.bad()) throw AcpiBuildError("raw ACPI table \"" + path + "\" cannot be read");
    return bytes;
}

struct Planned {
    std::string name;
    Bytes bytes;
    std::uint64_t address = 0;
    std::optional<std::uint64_t> fixedAddress;
    bool listable = false;
    TableLists lists = TableLists::Both;
    std::size_t alignment = 16;
    bool raw = false;
};

bool inRsdt(TableLists l) {
    return l == TableLists::Both || l == TableLists::Rsdt;
}
bool inXsdt(TableLists l) {
    return l == TableLists::Both || l == TableLists::Xsdt;
}

} // namespace

std::vector<std::uint8_t> amlPkgLength(std::size_t bodyLength) {
    static constexpr std::size_t kLimits[] = {0x3F, 0xFFF, 0xFFFFF, 0xFFFFFFF};
    for (std::size_t n = 1; n <= 4; ++n) {
        const std::size_t total = bodyLength + n;
        if (total > kLimits[n - 1]) continue;
        if (n == 1) return {static_cast<std::uint8_t>(total)};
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
    static constexpr std::uint8_t kPrefix[] = {0, 0x0A, 0x0B, 0, 0x0C, 0, 0, 0, 0x0E};
    Bytes out{kPrefix[width]};
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

std::vector<std::uint8_t> amlPssObject(const std::vector<AcpiPssEntry>& entries, AmlIntegerEncoding encoding) {
    if (entries.size() > 255) throw AcpiBuildError("a _PSS package holds at most 255 entries");
    Bytes elements;
    for (const AcpiPssEntry& e : entries) {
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

AcpiImage buildAcpiImage(const AcpiDescription& d) {
    if (d.revision != 0 && d.revision != 2) throw AcpiBuildError("the root pointer revision must be 0 or 2");
    const std::size_t rsdpLength = d.revision == 0 ? 20 : 36;
    if (d.rootPointerAddress < kBiosAreaStart || d.rootPointerAddress + rsdpLength > kBiosAreaEnd ||
        d.rootPointerAddress % 16 != 0) {
        throw AcpiBuildError("the root pointer address " + hex(d.rootPointerAddress) +
                             " must be 16-byte aligned inside E0000h-FFFFFh");
    }
    if (d.tablesAddress == 0 || d.tablesAddress >= k4GiB) {
        throw AcpiBuildError("the tables address " + hex(d.tablesAddress) + " must be above 0 and below 4 GiB");
    }
    if (d.dsdtPadding > kMaxPadding) throw AcpiBuildError("the DSDT padding is above 64 MiB");
    if (d.extraSsdts < 0 || d.extraSsdts > kMaxExtraSsdts) throw AcpiBuildError("at most 64 extra SSDTs");
    for (const AcpiProcessor& p : d.processors) {
        if (!isValidName(p.name)) throw AcpiBuildError("\"" + p.name + "\" is not a four-character ACPI name");
    }

    // Raw tables first: they decide which tables are generated.
    std::vector<Planned> raws;
    const Planned* rawFacp = nullptr;
    const Planned* rawDsdt = nullptr;
    const Planned* rawFacs = nullptr;
    raws.reserve(d.rawTables.size());
    for (const AcpiRawTable& r : d.rawTables) {
        Planned t;
        t.raw = true;
        std::string what = "raw ACPI table";
        if (!r.path.empty()) {
            const std::string path = r.path.front() == '/' || d.baseDirectory.empty() ? r.path
                                                                                       : d.baseDirectory + "/" + r.path;
            t.bytes = readRawFile(path);
            what += " \"" + path + "\"";
        } else {
            t.bytes = r.bytes;
        }
        if (t.bytes.size() < kHeaderLength) throw AcpiBuildError(what + " is shorter than a 36-byte table header");
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = length << 8 | t.bytes[4 + static_cast<std::size_t>(i)];
        if (length != t.bytes.size()) {
            throw AcpiBuildError(what + " says it is " + std::to_string(length) + " bytes long but has " +
                                 std::to_string(t.bytes.size()));
        }
        t.name.assign(t.bytes.begin(), t.bytes.begin() + 4);
        t.fixedAddress = r.address;
        const bool namedByFacp = t.name == "DSDT" || t.name == "FACS";
        t.lists = r.lists.value_or(namedByFacp ? TableLists::None : TableLists::Both);
        t.listable = true;
        if (t.name == "FACS") t.alignment = 64;
        raws.push_back(std::move(t));
    }
    for (const Planned& t : raws) {
        const Planned** slot = t.name == "FACP" ? &rawFacp : t.name == "DSDT" ? &rawDsdt : t.name == "FACS" ? &rawFacs
                                                                                                             : nullptr;
        if (slot == nullptr) continue;
        if (*slot != nullptr) throw AcpiBuildError("two raw tables with the signature " + t.name);
        *slot = &t;
    }
    const bool anyInDsdt = std::any_of(d.processors.begin(), d.processors.end(), [](const AcpiProcessor& p) {
        return p.placement == AcpiProcessor::Placement::Dsdt;
    });
    if ((rawFacp != nullptr || rawDsdt != nullptr) && (anyInDsdt || d.dsdtPadding != 0)) {
        throw AcpiBuildError("processors placed in the DSDT and DSDT padding need the generated DSDT, "
                             "but a raw FACP or DSDT is given");
    }

    const std::uint8_t amlRevision = d.revision == 0 ? 1 : 2;
    std::vector<Planned> plan;
    auto generated = [&](std::string name, Bytes bytes) {
        Planned t;
        t.name = std::move(name);
        t.bytes = std::move(bytes);
        plan.push_back(std::move(t));
        return plan.size() - 1;
    };
    auto takeRaw = [&](const Planned* which) {
        for (Planned& t : raws) {
            if (&t == which) {
                plan.push_back(std::move(t));
                t.name.clear();  // marks it taken
                return plan.size() - 1;
            }
        }
        return plan.size();
    };

    std::optional<std::size_t> facs;
    std::optional<std::size_t> dsdt;
    std::optional<std::size_t> facp;
    if (rawFacp == nullptr) {
        if (rawFacs != nullptr) {
            facs = takeRaw(rawFacs);
        } else {
            Bytes f(64, 0);
            std::memcpy(f.data(), "FACS", 4);
            put(f, 4, 64, 4);
            f[32] = d.revision == 0 ? 0 : 1;
            facs = generated("FACS", std::move(f));
            plan[*facs].alignment = 64;
        }
        if (rawDsdt != nullptr) {
            dsdt = takeRaw(rawDsdt);
        } else {
            Bytes t = tableHeader("DSDT", amlRevision);
            Bytes processors;
            for (const AcpiProcessor& p : d.processors) {
                const bool pssHere = p.hasPss && p.placement == AcpiProcessor::Placement::Dsdt;
                append(processors, processorObject(p, pssHere ? amlPssObject(p.pss, p.encoding) : Bytes{}));
            }
            if (!processors.empty()) append(t, scope({0x5C, '_', 'P', 'R', '_'}, processors));
            if (d.dsdtPadding != 0) append(t, paddingBuffer(d.dsdtPadding));
            dsdt = generated("DSDT", std::move(t));
        }
        facp = generated("FACP", Bytes(d.revision == 0 ? 116 : 244, 0));
        plan[*facp].listable = true;
    } else {
        facp = takeRaw(rawFacp);
        if (rawFacs != nullptr) facs = takeRaw(rawFacs);
        if (rawDsdt != nullptr) dsdt = takeRaw(rawDsdt);
    }

    int ssdtCount = 0;
    for (const AcpiProcessor& p : d.processors) {
        if (p.placement != AcpiProcessor::Placement::Ssdt || !p.hasPss) continue;
        Bytes t = tableHeader("SSDT", amlRevision);
        Bytes path{0x5C, 0x2E, '_', 'P', 'R', '_'};
        append(path, nameSeg(p.name));
        append(t, scope(path, amlPssObject(p.pss, p.encoding)));
        plan[generated("SSDT" + std::to_string(++ssdtCount), std::move(t))].listable = true;
    }
    for (int i = 1; i <= d.extraSsdts; ++i) {
        Bytes t = tableHeader("SSDT", amlRevision);
        char name[16];
        std::snprintf(name, sizeof name, "T%03X", static_cast<unsigned>(i) & 0xFFF);
        append(t, scope({0x5C, '_', 'S', 'B', '_'}, nameObject(name, amlInteger(static_cast<unsigned>(i),
                                                                                 AmlIntegerEncoding::Compiler))));
        plan[generated("SSDT" + std::to_string(++ssdtCount), std::move(t))].listable = true;
    }
    if (d.mcfgBase) {
        Bytes t = tableHeader("MCFG", 1);
        t.resize(kHeaderLength + 8 + 16, 0);
        put(t, 44, *d.mcfgBase, 8);
        t[44 + 11] = 0xFF;  // buses 0-255 of segment 0
        plan[generated("MCFG", std::move(t))].listable = true;
    }
    for (Planned& t : raws) {
        if (!t.name.empty()) plan.push_back(std::move(t));
    }

    // Which lists name which table.
    std::set<std::string> known;  // raw tables are placed as they are: their checksums are their own
    for (const Planned& t : plan) {
        if (!t.raw) known.insert(t.name);
    }
    known.insert("RSDP");
    known.insert("RSDT");
    if (d.revision != 0) known.insert("XSDT");
    for (const std::string& name : d.badChecksums) {
        if (known.count(name) == 0) throw AcpiBuildError("no table \"" + name + "\" to give a bad checksum");
    }
    for (const auto& entry : d.lists) {
        const std::string& name = entry.first;
        auto it = std::find_if(plan.begin(), plan.end(), [&](const Planned& t) { return t.name == name && !t.raw; });
        if (it == plan.end() || !it->listable) throw AcpiBuildError("no listed table \"" + name + "\"");
        it->lists = entry.second;
    }

    std::vector<std::size_t> rsdtEntries;
    std::vector<std::size_t> xsdtEntries;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!plan[i].listable) continue;
        if (inRsdt(plan[i].lists)) rsdtEntries.push_back(i);
        if (d.revision != 0 && inXsdt(plan[i].lists)) xsdtEntries.push_back(i);
    }
    const bool zeroInRsdt = inRsdt(d.zeroEntry) && d.zeroEntry != TableLists::None;
    const bool zeroInXsdt = d.revision != 0 && inXsdt(d.zeroEntry) && d.zeroEntry != TableLists::None;
    const std::size_t rsdt = generated("RSDT", Bytes(kHeaderLength + 4 * (rsdtEntries.size() + zeroInRsdt), 0));
    std::optional<std::size_t> xsdt;
    if (d.revision != 0) xsdt = generated("XSDT", Bytes(kHeaderLength + 8 * (xsdtEntries.size() + zeroInXsdt), 0));

    // Addresses.
    std::uint64_t cursor = d.tablesAddress;
    for (Planned& t : plan) {
        if (t.fixedAddress) {
            t.address = *t.fixedAddress;
            continue;
        }
        cursor = (cursor + t.alignment - 1) / t.alignment * t.alignment;
        t.address = cursor;
        cursor += t.bytes.size();
    }
    if (cursor > k4GiB) throw AcpiBuildError("the generated tables do not fit below 4 GiB");

    // Contents that name addresses.
    auto address32 = [&](std::size_t i, const char* where) {
        if (plan[i].address >= k4GiB) {
            throw AcpiBuildError(plan[i].name + " at " + hex(plan[i].address) + " cannot be named by the 32-bit " +
                                 where);
        }
        return plan[i].address;
    };
    if (rawFacp == nullptr) {
        Planned& f = plan[*facp];
        Bytes h = tableHeader("FACP", d.revision == 0 ? 1 : 4);
        std::copy(h.begin(), h.end(), f.bytes.begin());
        put(f.bytes, 36, address32(*facs, "FIRMWARE_CTRL field"), 4);
        put(f.bytes, 40, address32(*dsdt, "DSDT field"), 4);
        if (d.revision != 0) {
            put(f.bytes, 132, plan[*facs].address, 8);
            put(f.bytes, 140, plan[*dsdt].address, 8);
        }
    }
    {
        Planned& r = plan[rsdt];
        Bytes h = tableHeader("RSDT", 1);
        std::copy(h.begin(), h.end(), r.bytes.begin());
        for (std::size_t k = 0; k < rsdtEntries.size(); ++k) {
            put(r.bytes, kHeaderLength + 4 * k, address32(rsdtEntries[k], "RSDT"), 4);
        }
    }
    if (xsdt) {
        Planned& x = plan[*xsdt];
        Bytes h = tableHeader("XSDT", 1);
        std::copy(h.begin(), h.end(), x.bytes.begin());
        for (std::size_t k = 0; k < xsdtEntries.size(); ++k) {
            put(x.bytes, kHeaderLength + 8 * k, plan[xsdtEntries[k]].address, 8);
        }
    }

    // Checksums of the generated tables.
    for (Planned& t : plan) {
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

    Bytes rsdp(rsdpLength, 0);
    std::memcpy(rsdp.data(), "RSD PTR ", 8);
    std::memcpy(rsdp.data() + 9, "ORVSIM", 6);
    rsdp[15] = static_cast<std::uint8_t>(d.revision);
    put(rsdp, 16, address32(rsdt, "root pointer"), 4);
    rsdp[8] = static_cast<std::uint8_t>(-byteSum(rsdp, 20));
    if (d.revision != 0) {
        put(rsdp, 20, rsdpLength, 4);
        put(rsdp, 24, plan[*xsdt].address, 8);
        rsdp[32] = static_cast<std::uint8_t>(-byteSum(rsdp, rsdpLength));
    }
    if (d.badChecksums.count("RSDP") != 0) ++rsdp[8];

    AcpiImage image;
    image.rootPointerAddress = d.rootPointerAddress;
    image.tables.push_back({"RSDP", "RSD PTR ", d.rootPointerAddress, static_cast<std::uint32_t>(rsdpLength),
                            byteSum(rsdp, 20) == 0 && byteSum(rsdp, rsdpLength) == 0});
    image.regions.push_back({d.rootPointerAddress, rsdp});
    for (Planned& t : plan) {
        image.tables.push_back({t.name, std::string(t.bytes.begin(), t.bytes.begin() + 4), t.address,
                                static_cast<std::uint32_t>(t.bytes.size()), byteSum(t.bytes, t.bytes.size()) == 0});
        image.regions.push_back({t.address, std::move(t.bytes)});
    }
    std::sort(image.regions.begin(), image.regions.end(),
              [](const AcpiMemoryRegion& a, const AcpiMemoryRegion& b) { return a.address < b.address; });
    for (std::size_t i = 1; i < image.regions.size(); ++i) {
        const AcpiMemoryRegion& a = image.regions[i - 1];
        if (a.address + a.bytes.size() > image.regions[i].address) {
            throw AcpiBuildError("ACPI tables overlap at " + hex(image.regions[i].address));
        }
    }
    return image;
}

} // namespace kestrune::sim
