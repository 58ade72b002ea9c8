#include "sim/machine/AcpiSection.h"

namespace kestrune::sim {

namespace {

constexpr std::size_t kMaxProcessors = 256;
constexpr std::size_t kMaxPssEntries = 255;
constexpr std::size_t kMaxRawTables = 64;
constexpr std::size_t kMaxNames = 64;

AmlIntegerEncoding parseEncoding(const JsonField& f) {
    return f.oneOf<AmlIntegerEncoding>({{"byte", AmlIntegerEncoding::Byte},
                                        {"word", AmlIntegerEncoding::Word},
                                        {"dword", AmlIntegerEncoding::DWord},
                                        {"qword", AmlIntegerEncoding::QWord},
                                        {"compiler", AmlIntegerEncoding::Compiler}});
}

TableLists parseLists(const JsonField& f) {
    return f.oneOf<TableLists>(
        {{"both", TableLists::Both}, {"rsdt", TableLists::Rsdt}, {"xsdt", TableLists::Xsdt}, {"none", TableLists::None}});
}

// An entry is an object with the six named fields, or an array of six numbers in that order.
AcpiPssEntry parseEntry(const JsonField& f) {
    static constexpr const char* kFields[] = {"frequency", "power", "latency", "busMasterLatency", "control", "status"};
    AcpiPssEntry e;
    std::uint64_t* values[] = {&e.frequency, &e.power, &e.latency, &e.busMasterLatency, &e.control, &e.status};
    if (f.isArray()) {
        if (f.arraySize(6) != 6) {
            f.fail("must list six numbers: frequency, power, latency, busMasterLatency, control, status");
        }
        for (std::size_t i = 0; i < 6; ++i) *values[i] = f.element(i).u64();
        return e;
    }
    f.expectObject({"frequency", "power", "latency", "busMasterLatency", "control", "status"});
    for (std::size_t i = 0; i < 6; ++i) {
        if (auto v = f.optionalMember(kFields[i])) *values[i] = v->u64();
    }
    return e;
}

std::string defaultName(std::size_t index) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (index < 16) return std::string("CPU") + kHex[index];
    return std::string("C") + kHex[(index >> 8) & 0xF] + kHex[(index >> 4) & 0xF] + kHex[index & 0xF];
}

} // namespace

AcpiDescription parseAcpiSection(const JsonField& f) {
    f.expectObject({"revision", "rootPointerAddress", "tablesAddress", "mcfgBase", "encoding", "processors",
                    "extraSsdts", "dsdtPadding", "badChecksums", "zeroEntry", "lists", "rawTables"});
    AcpiDescription d;
    if (auto v = f.optionalMember("revision")) {
        d.revision = static_cast<int>(v->integer(0, 2));
        if (d.revision == 1) v->fail("must be 0 or 2");
    }
    if (auto v = f.optionalMember("rootPointerAddress")) d.rootPointerAddress = v->integer(0xE0000, 0xFFFF0);
    if (auto v = f.optionalMember("tablesAddress")) d.tablesAddress = v->integer(1, 0xFFFFFFFFLL);
    if (auto v = f.optionalMember("mcfgBase")) d.mcfgBase = v->u64();
    const AmlIntegerEncoding encoding =
        f.has("encoding") ? parseEncoding(f.member("encoding")) : AmlIntegerEncoding::Compiler;

    if (auto list = f.optionalMember("processors")) {
        const std::size_t count = list->arraySize(kMaxProcessors);
        for (std::size_t i = 0; i < count; ++i) {
            const JsonField p = list->element(i);
            p.expectObject({"name", "id", "table", "encoding", "pss"});
            AcpiProcessor processor;
            processor.name = p.has("name") ? p.member("name").string(4) : defaultName(i);
            processor.id = p.has("id") ? p.member("id").u8() : static_cast<std::uint8_t>(i);
            if (auto t = p.optionalMember("table")) {
                processor.placement = t->oneOf<AcpiProcessor::Placement>(
                    {{"dsdt", AcpiProcessor::Placement::Dsdt}, {"ssdt", AcpiProcessor::Placement::Ssdt}});
            }
            processor.encoding = p.has("encoding") ? parseEncoding(p.member("encoding")) : encoding;
            processor.hasPss = p.has("pss");
            if (processor.hasPss) {
                const JsonField entries = p.member("pss");
                const std::size_t n = entries.arraySize(kMaxPssEntries);
                for (std::size_t k = 0; k < n; ++k) processor.pss.push_back(parseEntry(entries.element(k)));
            }
            d.processors.push_back(std::move(processor));
        }
    }
    if (auto v = f.optionalMember("extraSsdts")) d.extraSsdts = static_cast<int>(v->integer(0, 64));
    if (auto v = f.optionalMember("dsdtPadding")) d.dsdtPadding = static_cast<std::uint32_t>(v->integer(0, 64 << 20));
    if (auto list = f.optionalMember("badChecksums")) {
        const std::size_t n = list->arraySize(kMaxNames);
        for (std::size_t i = 0; i < n; ++i) d.badChecksums.insert(list->element(i).string(8));
    }
    if (auto v = f.optionalMember("zeroEntry")) d.zeroEntry = parseLists(*v);
    if (auto lists = f.optionalMember("lists")) {
        if (!lists->isObject()) lists->fail("must be an object of table names");
        if (lists->raw().size() > kMaxNames) lists->fail("names more than 64 tables");
        for (const auto& [name, unused] : lists->raw().items()) {
            d.lists.emplace_back(name, parseLists(lists->member(name)));
        }
    }
    if (auto list = f.optionalMember("rawTables")) {
        const std::size_t n = list->arraySize(kMaxRawTables);
        for (std::size_t i = 0; i < n; ++i) {
            const JsonField r = list->element(i);
            r.expectObject({"path", "address", "lists"});
            AcpiRawTable raw;
            raw.path = r.member("path").string(4096);
            if (raw.path.empty()) r.member("path").fail("is empty");
            if (auto a = r.optionalMember("address")) raw.address = a->u64();
            if (auto l = r.optionalMember("lists")) raw.lists = parseLists(*l);
            d.rawTables.push_back(std::move(raw));
        }
    }
    return d;
}

} // namespace kestrune::sim
