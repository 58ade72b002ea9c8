#include "sim/machine/MachineFile.h"

#include "sim/machine/AcpiSection.h"
#include "sim/machine/HardwareSections.h"
#include "sim/machine/JsonField.h"
#include "sim/machine/PowerSchemeDefaults.h"
#include "sim/machine/ReferencedFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace kestrune::sim {

namespace {

constexpr std::size_t kMaxFileBytes = 16u << 20;
constexpr std::size_t kMaxNodes = 32;
constexpr std::size_t kMaxNorthBridges = 8;
constexpr std::size_t kMaxMsrs = 1024;             // per "msrs" object
constexpr std::size_t kMaxPorts = 4096;
constexpr std::size_t kMaxRegions = 256;
constexpr std::size_t kMaxRegionBytes = 16u << 20;
constexpr std::size_t kMaxMemoryBytes = 64u << 20;  // all regions together
constexpr std::size_t kMaxRawTableBytes = 16u << 20;  // one raw ACPI table
// Raw ACPI tables together: as much as the program's table directory reads in all.
constexpr std::size_t kMaxRawTablesBytes = 64u << 20;
constexpr std::size_t kMaxPciFunctions = 256;
constexpr std::size_t kMaxFailingCodes = 64;

std::uint32_t defaultPowerManagement(int family, bool transitions) {
    if (family == 0x0F) {
        // Bits 1 and 2 (FID and VID control) are what makes a part able to change P-states.
        return transitions ? 0x0000003Fu : 0x00000031u;
    }
    if (family >= 0x10) {
        // Bit 7: hardware P-state control.
        return transitions ? 0x000001F9u : 0x00000079u;
    }
    return 0x00000100u;
}

void parseCpu(const JsonField& f, CpuDescription& cpu, bool& powerManagementGiven) {
    f.expectObject({"vendor", "family", "model", "stepping", "brand", "pstateTransitions", "powerManagement"});
    if (auto v = f.optionalMember("vendor")) {
        cpu.vendor = v->string(12);
        if (cpu.vendor.size() != 12) v->fail("must be exactly 12 characters");
    }
    if (auto v = f.optionalMember("family")) cpu.family = static_cast<int>(v->integer(0, 0x10E));
    if (auto v = f.optionalMember("model")) cpu.model = static_cast<int>(v->integer(0, 0xFF));
    if (auto v = f.optionalMember("stepping")) cpu.stepping = static_cast<int>(v->integer(0, 0xF));
    if (auto v = f.optionalMember("brand")) cpu.brand = v->string(47);
    if (auto v = f.optionalMember("pstateTransitions")) cpu.pstateTransitions = v->boolean();
    if (auto v = f.optionalMember("powerManagement")) {
        cpu.powerManagement = v->u32();
        powerManagementGiven = true;
    }
}

LoadModel parseLoad(const JsonField& f) {
    f.expectObject({"kind", "percent", "min", "max", "periodSeconds", "phase", "hostProcessor"});
    LoadModel load;
    using Kind = LoadModel::Kind;
    load.kind = f.member("kind").oneOf<Kind>({{"constant", Kind::Constant}, {"varying", Kind::Varying}, {"host", Kind::Host}});
    if (load.kind == Kind::Constant) {
        load.percent = f.member("percent").number(0, 100);
    } else if (load.kind == Kind::Varying) {
        if (auto v = f.optionalMember("min")) load.minPercent = v->number(0, 100);
        if (auto v = f.optionalMember("max")) load.maxPercent = v->number(0, 100);
        if (auto v = f.optionalMember("periodSeconds")) load.periodSeconds = v->number(0.01, 86400);
        if (auto v = f.optionalMember("phase")) load.phase = v->number(0, 1);
        if (load.minPercent > load.maxPercent) f.member("min").fail("is above max");
    } else if (auto v = f.optionalMember("hostProcessor")) {
        load.hostProcessor = static_cast<int>(v->integer(0, platform::kMaxProcessors - 1));
    }
    return load;
}

void applyCpuidOverrides(const JsonField& f, std::map<std::uint32_t, platform::CpuidRegisters>& leaves) {
    if (!f.isObject()) f.fail("must be an object of leaves");
    if (f.raw().size() > 256) f.fail("lists more than 256 leaves");
    NumberedKeys keys;
    for (const auto& [key, value] : f.raw().items()) {
        const JsonField leafField(value, f.source(), f.path() + "." + key);
        const auto leaf = JsonField::parseNumber(key);
        if (!leaf || *leaf > 0xFFFFFFFFu) leafField.fail("is not a CPUID leaf number");
        keys.add(leafField, *leaf, key);
        leafField.expectObject({"eax", "ebx", "ecx", "edx"});
        platform::CpuidRegisters& r = leaves[static_cast<std::uint32_t>(*leaf)];
        if (auto v = leafField.optionalMember("eax")) r.eax = v->u32();
        if (auto v = leafField.optionalMember("ebx")) r.ebx = v->u32();
        if (auto v = leafField.optionalMember("ecx")) r.ecx = v->u32();
        if (auto v = leafField.optionalMember("edx")) r.edx = v->u32();
    }
}

void parseMsrs(const JsonField& f, std::map<std::uint32_t, std::uint64_t>& msrs) {
    if (!f.isObject()) f.fail("must be an object of MSRs, such as {\"0xC0010064\": \"0x800001B10000380E\"}");
    if (f.raw().size() > kMaxMsrs) f.fail("lists more than " + std::to_string(kMaxMsrs) + " MSRs");
    NumberedKeys keys;
    for (const auto& [key, value] : f.raw().items()) {
        const JsonField entry(value, f.source(), f.path() + "." + key);
        const auto msr = JsonField::parseNumber(key);
        if (!msr || *msr > 0xFFFFFFFFu) entry.fail("is not an MSR number");
        keys.add(entry, *msr, key);
        msrs[static_cast<std::uint32_t>(*msr)] = entry.u64();
    }
}

void parsePorts(const JsonField& f, std::map<std::uint16_t, std::uint8_t>& ports) {
    if (!f.isObject()) f.fail("must be an object of ports, such as {\"0x80\": \"0x12\"}");
    if (f.raw().size() > kMaxPorts) f.fail("lists more than " + std::to_string(kMaxPorts) + " ports");
    NumberedKeys keys;
    for (const auto& [key, value] : f.raw().items()) {
        const JsonField entry(value, f.source(), f.path() + "." + key);
        const auto port = JsonField::parseNumber(key);
        if (!port || *port > 0xFFFF) entry.fail("is not a port number (0 to 0xFFFF)");
        keys.add(entry, *port, key);
        ports[static_cast<std::uint16_t>(*port)] = entry.u8();
    }
}

std::vector<std::uint8_t> parseHex(const JsonField& f) {
    const std::string text = f.string(kMaxFileBytes);  // digits with optional white space
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) f.fail("has '" + std::string(1, c) + "' at position " + std::to_string(i) + ", not a hex digit");
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) f.fail("has an odd number of hex digits");
    if (bytes.size() > kMaxRegionBytes) f.fail("is larger than 16 MiB");
    return bytes;
}

// A relative path is taken from `baseDirectory` (empty: the current directory).
std::string resolvePath(const std::string& given, const std::string& baseDirectory) {
    const std::filesystem::path path(given);
    return path.is_absolute() || baseDirectory.empty() ? given : (std::filesystem::path(baseDirectory) / path).string();
}

// The file a field names, at most `maxBytes` long. A file above `budget` (what
// is left of a bound on several files together) is refused with `overBudget`.
std::vector<std::uint8_t> readNamedFile(const JsonField& f, const std::string& path, std::size_t maxBytes,
                                        std::size_t budget, const std::string& overBudget) {
    try {
        return readReferencedFile(path, std::min(maxBytes, budget));
    } catch (const ReferencedFileTooLarge& e) {
        if (budget < maxBytes) f.fail("\"" + path + "\" " + overBudget);
        f.fail("\"" + path + "\" " + e.what());
    } catch (const ReferencedFileError& e) {
        f.fail("\"" + path + "\" " + e.what());
    }
}

void parseMemory(const JsonField& f, const std::string& baseDirectory, std::vector<MemoryRegionDescription>& regions) {
    const std::size_t count = f.arraySize(kMaxRegions);
    const std::string overBudget = "brings the machine's memory regions above " + byteCountText(kMaxMemoryBytes);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const JsonField r = f.element(i);
        r.expectObject({"address", "hex", "file"});
        MemoryRegionDescription region;
        region.address = r.member("address").u64();
        if (r.has("hex") == r.has("file")) r.fail("must give its bytes as either \"hex\" or \"file\"");
        if (r.has("hex")) {
            region.bytes = parseHex(r.member("hex"));
        } else {
            const JsonField file = r.member("file");
            region.bytes = readNamedFile(file, resolvePath(file.string(4096), baseDirectory), kMaxRegionBytes,
                                         kMaxMemoryBytes - total, overBudget);
        }
        if (region.bytes.empty()) r.fail("holds no bytes");
        if (region.bytes.size() - 1 > ~region.address) r.fail("runs past the end of the address space");
        total += region.bytes.size();
        if (total > kMaxMemoryBytes) r.fail(overBudget);
        const std::uint64_t last = region.address + (region.bytes.size() - 1);
        for (std::size_t j = 0; j < regions.size(); ++j) {
            const std::uint64_t otherLast = regions[j].address + (regions[j].bytes.size() - 1);
            if (region.address <= otherLast && regions[j].address <= last) {
                r.fail("overlaps " + f.path() + "[" + std::to_string(j) + "]");
            }
        }
        regions.push_back(std::move(region));
    }
}

void parsePci(const JsonField& f, std::vector<PciFunctionDescription>& functions) {
    const std::size_t count = f.arraySize(kMaxPciFunctions);
    for (std::size_t i = 0; i < count; ++i) {
        const JsonField p = f.element(i);
        p.expectObject({"bus", "device", "function", "config"});
        PciFunctionDescription d;
        d.bus = static_cast<int>(p.member("bus").integer(0, 255));
        d.device = static_cast<int>(p.member("device").integer(0, 31));
        d.function = static_cast<int>(p.member("function").integer(0, 7));
        for (std::size_t j = 0; j < functions.size(); ++j) {
            if (functions[j].bus == d.bus && functions[j].device == d.device && functions[j].function == d.function) {
                p.fail("describes the same function as " + f.path() + "[" + std::to_string(j) + "]");
            }
        }
        if (auto config = p.optionalMember("config")) {
            if (!config->isObject()) config->fail("must be an object of registers, such as {\"0x00\": \"0x12031022\"}");
            if (config->raw().size() > 1024) config->fail("lists more than 1024 registers");
            NumberedKeys keys;
            for (const auto& [key, value] : config->raw().items()) {
                const JsonField entry(value, config->source(), config->path() + "." + key);
                const auto offset = JsonField::parseNumber(key);
                if (!offset || *offset > 0xFFC || *offset % 4 != 0) {
                    entry.fail("is not a register offset (a multiple of 4 from 0 to 0xFFC)");
                }
                keys.add(entry, *offset, key);
                d.config[static_cast<std::uint16_t>(*offset)] = entry.u32();
            }
        }
        functions.push_back(std::move(d));
    }
}

PstateTransitionLimits parseTransition(const JsonField& f) {
    f.expectObject({"maxFid", "minVid"});
    PstateTransitionLimits limits;
    if (auto v = f.optionalMember("maxFid")) limits.maxFid = static_cast<int>(v->integer(0, 0x3F));
    if (auto v = f.optionalMember("minVid")) limits.minVid = static_cast<int>(v->integer(0, 0x3F));
    return limits;
}

ToolsDeviceFaults parseFaults(const JsonField& f) {
    f.expectObject({"deviceAbsent", "failingControlCodes"});
    ToolsDeviceFaults faults;
    if (auto v = f.optionalMember("deviceAbsent")) faults.deviceAbsent = v->boolean();
    if (auto codes = f.optionalMember("failingControlCodes")) {
        const std::size_t count = codes->arraySize(kMaxFailingCodes);
        for (std::size_t i = 0; i < count; ++i) faults.failingControlCodes.insert(codes->element(i).u32());
    }
    return faults;
}

std::uint32_t packChars(const char* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);  // x86 registers hold strings little-endian
    return v;
}

constexpr std::size_t kMaxPowerSchemes = 64;

PowerSchemeKind parseSchemeKind(const JsonField& f) {
    return f.oneOf<PowerSchemeKind>({{"highPerformance", PowerSchemeKind::HighPerformance},
                                     {"powerSaver", PowerSchemeKind::PowerSaver},
                                     {"balanced", PowerSchemeKind::Balanced},
                                     {"other", PowerSchemeKind::Other}});
}

// "os.powerSchemes": the simulated operating system's power schemes.
PowerSchemesDescription parsePowerSchemes(const JsonField& f, int osMajorVersion) {
    f.expectObject({"available", "schemes", "active", "toolMissing", "language", "switchTakes"});
    PowerSchemesDescription d;
    if (auto v = f.optionalMember("available")) d.available = v->boolean();
    if (auto v = f.optionalMember("toolMissing")) d.toolMissing = v->boolean();
    if (auto v = f.optionalMember("switchTakes")) d.switchTakes = v->boolean();
    if (auto v = f.optionalMember("language")) {
        using Language = PowerSchemesDescription::Language;
        d.language = v->oneOf<Language>({{"en", Language::English}, {"de", Language::German}});
    }
    const bool toolWay = osMajorVersion >= 6;
    if (auto list = f.optionalMember("schemes")) {
        const std::size_t count = list->arraySize(kMaxPowerSchemes);
        std::vector<PowerSchemeDescription> schemes;
        std::set<std::uint32_t> indices;
        for (std::size_t i = 0; i < count; ++i) {
            const JsonField e = list->element(i);
            e.expectObject({"name", "guid", "index", "kind"});
            PowerSchemeDescription s;
            const JsonField name = e.member("name");
            s.name = name.string(255);
            // Names travel in lines of the tool's listing: no control characters.
            for (unsigned char c : s.name) {
                if (c < 0x20 || c == 0x7F) name.fail("must not contain control characters");
            }
            if (s.name.empty()) name.fail("must not be empty");
            if (auto g = e.optionalMember("guid")) {
                s.guid = g->string(64);
                if (s.guid.empty() || s.guid.find_first_of(" \t\r\n") != std::string::npos) {
                    g->fail("must be one word without blanks");
                }
            } else if (toolWay) {
                e.member("guid");  // reports it as missing
            }
            s.index = e.has("index") ? e.member("index").u32() : static_cast<std::uint32_t>(i);
            if (!indices.insert(s.index).second && !toolWay) {
                e.member("index").fail("duplicate scheme index " + std::to_string(s.index));
            }
            s.kind = e.has("kind") ? parseSchemeKind(e.member("kind")) : kindOfSchemeName(s.name);
            schemes.push_back(std::move(s));
        }
        d.schemes = std::move(schemes);
    }
    if (auto v = f.optionalMember("active")) {
        const std::size_t count =
            d.schemes ? d.schemes->size() : defaultPowerSchemes(osMajorVersion, d.language).size();
        if (count == 0) v->fail("names a scheme, but there is none");
        d.active = static_cast<std::size_t>(v->integer(0, static_cast<std::int64_t>(count) - 1));
    }
    return d;
}

std::string hexAddress(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llXh", static_cast<unsigned long long>(value));
    return text;
}

// The first table with this signature in layout order, as the bytes placed in memory.
const AcpiMemoryRegion* tableRegion(const AcpiImage& image, const char* signature) {
    for (const AcpiPlacedTable& t : image.tables) {
        if (t.signature != signature) continue;
        for (const AcpiMemoryRegion& r : image.regions) {
            if (r.address == t.address) return &r;
        }
    }
    return nullptr;
}

// "acpi": builds the tables now, so that a description that cannot be built is
// refused with the file, and notes the MCFG's base for the ECAM window.
void parseFirmware(const JsonField& f, const std::string& baseDirectory, MachineDescription& machine) {
    AcpiDescription description = parseAcpiSection(f);
    // The raw tables' files, read here once; their bytes move through the builder into the image.
    const std::string overBudget = "brings the raw tables above " + byteCountText(kMaxRawTablesBytes);
    std::size_t total = 0;
    for (std::size_t i = 0; i < description.rawTables.size(); ++i) {
        AcpiRawTable& raw = description.rawTables[i];
        raw.path = resolvePath(raw.path, baseDirectory);
        raw.bytes = readNamedFile(f.member("rawTables").element(i).member("path"), raw.path, kMaxRawTableBytes,
                                  kMaxRawTablesBytes - total, overBudget);
        total += raw.bytes.size();
    }
    AcpiImage image;
    try {
        image = buildAcpiImage(std::move(description));
    } catch (const AcpiBuildError& e) {
        f.fail(e.what());
    }
    for (const AcpiMemoryRegion& table : image.regions) {
        const std::uint64_t last = table.address + (table.bytes.size() - 1);
        for (std::size_t j = 0; j < machine.memory.size(); ++j) {
            const auto& region = machine.memory[j];
            if (table.address <= region.address + (region.bytes.size() - 1) && region.address <= last) {
                f.fail("a table at " + hexAddress(table.address) + " overlaps memory[" + std::to_string(j) + "]");
            }
        }
    }
    if (const AcpiMemoryRegion* mcfg = tableRegion(image, "MCFG"); mcfg && mcfg->bytes.size() >= 52) {
        std::uint64_t base = 0;
        for (int i = 7; i >= 0; --i) base = base << 8 | mcfg->bytes[44 + static_cast<std::size_t>(i)];
        // The window it describes starts where a 1 MiB bus block does, as the MSR can hold it.
        if (base % (1u << 20) != 0 || base >= std::uint64_t{1} << 48) {
            f.fail("the MCFG's base " + hexAddress(base) + " is not a multiple of 100000h below 2^48");
        }
        machine.mcfgBase = base;
    }
    machine.firmware = std::move(image);
}

// A complaint is printed as one line, whatever characters the file's keys and
// strings hold: control characters are written as escapes.
std::string oneLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

MachineError::MachineError(std::string source, std::string field, const std::string& problem)
    : std::runtime_error(oneLine("machine \"" + source + "\"" + (field.empty() ? std::string() : ", field " + field) +
                                 ": " + problem)),
      source_(std::move(source)),
      field_(std::move(field)),
      problem_(problem) {}

std::uint32_t cpuidSignature(int family, int model, int stepping) {
    const std::uint32_t baseFamily = family >= 0x0F ? 0x0F : static_cast<std::uint32_t>(family);
    const std::uint32_t extFamily = family >= 0x0F ? static_cast<std::uint32_t>(family - 0x0F) : 0;
    const auto m = static_cast<std::uint32_t>(model);
    return (static_cast<std::uint32_t>(stepping) & 0xF) | (m & 0xF) << 4 | baseFamily << 8 | ((m >> 4) & 0xF) << 16 |
           (extFamily & 0xFF) << 20;
}

std::map<std::uint32_t, platform::CpuidRegisters> generateCpuid(const CpuDescription& cpu, int apicId,
                                                                 int coresInPackage) {
    std::map<std::uint32_t, platform::CpuidRegisters> leaves;
    char vendor[12] = {};
    std::memcpy(vendor, cpu.vendor.data(), std::min<std::size_t>(12, cpu.vendor.size()));
    const std::uint32_t signature = cpuidSignature(cpu.family, cpu.model, cpu.stepping);
    const bool multiCore = coresInPackage > 1;

    leaves[0] = {1, packChars(vendor), packChars(vendor + 8), packChars(vendor + 4)};
    leaves[1] = {signature,
                 static_cast<std::uint32_t>(apicId & 0xFF) << 24 |
                     static_cast<std::uint32_t>(coresInPackage & 0xFF) << 16 | 0x0800u,
                 0x00002001u, 0x178BFBFFu | (multiCore ? 0x10000000u : 0u)};
    leaves[0x80000000u] = {0x80000008u, packChars(vendor), packChars(vendor + 8), packChars(vendor + 4)};
    leaves[0x80000001u] = {signature, 0, multiCore ? 0x2u : 0u, 0xEBD3FBFFu};

    char brand[48] = {};
    std::memcpy(brand, cpu.brand.data(), std::min<std::size_t>(47, cpu.brand.size()));
    for (std::uint32_t i = 0; i < 3; ++i) {
        const char* p = brand + 16 * i;
        leaves[0x80000002u + i] = {packChars(p), packChars(p + 4), packChars(p + 8), packChars(p + 12)};
    }
    leaves[0x80000007u] = {0, 0, 0, cpu.powerManagement};
    leaves[0x80000008u] = {0x00003030u, 0, static_cast<std::uint32_t>(coresInPackage - 1) & 0xFF, 0};
    return leaves;
}

namespace {

// Refuses an object that gives a key twice. The JSON library keeps only the last
// of equal keys, so a second "family" further down would silently replace the
// first. Follows the parser's events to know each key's path ("processors[2].apic").
class DuplicateKeyCheck {
public:
    explicit DuplicateKeyCheck(const std::string& source) : source_(source) {}

    bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start: {
            std::string path = levels_.empty() ? std::string() : childPath();
            levels_.push_back({event == Event::object_start, std::move(path), {}, {}, 0});
            break;
        }
        case Event::object_end:
        case Event::array_end:
            levels_.pop_back();
            elementDone();
            break;
        case Event::key: {
            Level& object = levels_.back();
            object.key = parsed.get<std::string>();
            if (!object.keys.insert(object.key).second) throw MachineError(source_, childPath(), "is given twice");
            break;
        }
        case Event::value:
            elementDone();
            break;
        }
        return true;
    }

private:
    struct Level {
        bool object = true;
        std::string path;
        std::set<std::string> keys;  // objects: the keys seen so far
        std::string key;             // objects: the key whose value comes next
        std::size_t index = 0;       // arrays: the position of the next element
    };

    // The path of the value that comes next in the innermost object or array.
    std::string childPath() const {
        const Level& l = levels_.back();
        if (!l.object) return l.path + "[" + std::to_string(l.index) + "]";
        return l.path.empty() ? l.key : l.path + "." + l.key;
    }
    void elementDone() {
        if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
    }

    const std::string& source_;
    std::vector<Level> levels_;
};

// The text as JSON, with every key checked to be given once.
nlohmann::json parseDocument(std::string_view text, const std::string& source) {
    try {
        return nlohmann::json::parse(text.begin(), text.end(), DuplicateKeyCheck(source));
    } catch (const nlohmann::json::exception& e) {
        // Syntax errors and numbers too large for any type alike. nlohmann's text
        // starts with an internal tag in brackets; keep what follows it.
        std::string what = e.what();
        const auto close = what.find("] ");
        throw MachineError(source, "",
                           "is not valid JSON: " + (close == std::string::npos ? what : what.substr(close + 2)));
    }
}

// "os": the simulated operating system.
void parseOs(const JsonField& f, MachineDescription& machine) {
    f.expectObject({"majorVersion", "powerSchemes", "wow64"});
    if (auto v = f.optionalMember("majorVersion")) machine.osMajorVersion = static_cast<int>(v->integer(1, 99));
    if (auto v = f.optionalMember("wow64")) machine.wow64 = v->boolean();
    if (auto p = f.optionalMember("powerSchemes")) machine.powerSchemes = parsePowerSchemes(*p, machine.osMajorVersion);
}

// What the machine-wide "cpu", "load", "msrs" and "pstates" give every processor
// that does not say otherwise.
struct ProcessorDefaults {
    CpuDescription cpu;
    bool powerManagementGiven = false;
    LoadModel load;
    std::map<std::uint32_t, std::uint64_t> msrs;
    std::optional<JsonField> pstates;
};

ProcessorDefaults parseProcessorDefaults(const JsonField& root) {
    ProcessorDefaults defaults;
    if (auto c = root.optionalMember("cpu")) parseCpu(*c, defaults.cpu, defaults.powerManagementGiven);
    if (auto l = root.optionalMember("load")) defaults.load = parseLoad(*l);
    if (auto m = root.optionalMember("msrs")) parseMsrs(*m, defaults.msrs);
    return defaults;
}

// The hardware beside the processors: ports, memory, PCI functions, the family 0Fh
// transition limits, the tools device's faults, the ECAM window and the firmware.
void parseHardware(const JsonField& root, const std::string& baseDirectory, MachineDescription& machine) {
    if (auto p = root.optionalMember("ports")) parsePorts(*p, machine.ports);
    if (auto m = root.optionalMember("memory")) parseMemory(*m, baseDirectory, machine.memory);
    if (auto p = root.optionalMember("pci")) parsePci(*p, machine.pci);
    if (auto t = root.optionalMember("pstateTransition")) machine.pstateTransition = parseTransition(*t);
    if (auto f = root.optionalMember("faults")) machine.faults = parseFaults(*f);
    if (auto e = root.optionalMember("ecam")) machine.ecam = parseEcam(*e);
    if (auto a = root.optionalMember("acpi")) parseFirmware(*a, baseDirectory, machine);
    if (machine.ecam.base && machine.mcfgBase && *machine.ecam.base != *machine.mcfgBase) {
        root.member("ecam").member("base").fail("is " + hexAddress(*machine.ecam.base) +
                                                ", but the firmware's MCFG names " + hexAddress(*machine.mcfgBase));
    }
}

// "nodes": how many there are, their cores and packages; their north bridges
// follow once the processors are known (placeNorthBridges). Either every node
// names its package or none does (each node is then a package of its own).
void parseNodes(const JsonField& nodes, MachineDescription& machine) {
    const std::size_t nodeCount = nodes.arraySize(kMaxNodes);
    if (nodeCount == 0) nodes.fail("must list at least one node");
    const bool packagesGiven = nodes.element(0).isObject() && nodes.element(0).has("package");
    std::map<int, int> packageCores;
    for (std::size_t i = 0; i < nodeCount; ++i) {
        const JsonField n = nodes.element(i);
        n.expectObject({"cores", "package", "northBridge"});
        NodeDescription node;
        node.cores = static_cast<int>(n.member("cores").integer(1, 256));
        if (n.has("package") != packagesGiven) {
            n.fail(packagesGiven ? "must name its package, as nodes[0] does"
                                 : "names a package, but nodes[0] does not");
        }
        node.package = packagesGiven ? static_cast<int>(n.member("package").integer(0, kMaxNodes - 1))
                                     : static_cast<int>(i);
        // CPUID holds a package's core count in a byte (leaf 8000_0008h ECX bits 7:0, plus one).
        if ((packageCores[node.package] += node.cores) > 256) {
            n.member("package").fail("has more than 256 cores in package " + std::to_string(node.package));
        }
        machine.nodes.push_back(std::move(node));
    }
}

// The cores CPUID reports for a node's processors: those of its whole package.
int packageCores(const MachineDescription& machine, int node) {
    const int package = machine.nodes[static_cast<std::size_t>(node)].package;
    int cores = 0;
    for (const NodeDescription& n : machine.nodes) {
        if (n.package == package) cores += n.cores;
    }
    return cores;
}

// Where a processor sits: its OS index (below `count`), APIC id and node.
void parsePlace(const JsonField& p, std::size_t count, std::size_t nodeCount, ProcessorDescription& d) {
    d.osIndex = static_cast<int>(p.member("os").integer(0, static_cast<std::int64_t>(count) - 1));
    d.apicId = static_cast<int>(p.member("apic").integer(0, 255));
    const JsonField nodeField = p.member("node");
    const std::int64_t node = nodeField.integer(0, 255);
    if (node >= static_cast<std::int64_t>(nodeCount)) {
        nodeField.fail("names node " + std::to_string(node) + ", but the machine has " + std::to_string(nodeCount) +
                       (nodeCount == 1 ? " node" : " nodes"));
    }
    d.node = static_cast<int>(node);
}

// A processor's own "cpu", "load", "msrs" and "pstates" over the machine's.
void parseProcessorSections(const JsonField& p, const ProcessorDefaults& defaults, ProcessorDescription& d) {
    d.cpu = defaults.cpu;
    bool ownPowerManagement = defaults.powerManagementGiven;
    if (auto c = p.optionalMember("cpu")) parseCpu(*c, d.cpu, ownPowerManagement);
    if (!ownPowerManagement) d.cpu.powerManagement = defaultPowerManagement(d.cpu.family, d.cpu.pstateTransitions);
    d.load = defaults.load;
    if (auto l = p.optionalMember("load")) d.load = parseLoad(*l);
    d.msrs = defaults.msrs;
    if (auto m = p.optionalMember("msrs")) parseMsrs(*m, d.msrs);
    d.pstates = defaultPstates(d.cpu.family);
    if (defaults.pstates) applyPstates(*defaults.pstates, d.cpu.family, d.pstates);
    if (auto s = p.optionalMember("pstates")) applyPstates(*s, d.cpu.family, d.pstates);
    resolvePstates(p, d.cpu.family, d.pstates);
    // Bit 9: core performance boost, which a processor with boost states reports.
    if (!ownPowerManagement && d.pstates.boostStates > 0) d.cpu.powerManagement |= 0x200u;
}

// "processors", in file order; no two share an OS index or an APIC id.
std::vector<ProcessorDescription> parseProcessors(const JsonField& processors, std::size_t nodeCount,
                                                  const ProcessorDefaults& defaults) {
    const std::size_t count = processors.arraySize(platform::kMaxProcessors);
    if (count == 0) processors.fail("must list at least one processor");

    std::map<int, std::size_t> byOsIndex;
    std::map<int, std::size_t> byApic;
    std::vector<ProcessorDescription> parsed(count);
    for (std::size_t i = 0; i < count; ++i) {
        const JsonField p = processors.element(i);
        p.expectObject({"os", "apic", "node", "cpu", "cpuid", "load", "msrs", "pstates"});
        ProcessorDescription& d = parsed[i];
        parsePlace(p, count, nodeCount, d);
        if (auto [it, fresh] = byOsIndex.emplace(d.osIndex, i); !fresh) {
            p.member("os").fail("duplicate OS index " + std::to_string(d.osIndex) + " (also processors[" +
                                std::to_string(it->second) + "])");
        }
        if (auto [it, fresh] = byApic.emplace(d.apicId, i); !fresh) {
            p.member("apic").fail("duplicate APIC id " + std::to_string(d.apicId) + " (also processors[" +
                                  std::to_string(it->second) + "])");
        }
        parseProcessorSections(p, defaults, d);
    }
    return parsed;
}

// Every node has a processor, and no more of them than the cores CPUID reports for it.
void checkNodeCores(const JsonField& nodes, const MachineDescription& machine,
                    const std::vector<ProcessorDescription>& processors) {
    std::vector<int> visiblePerNode(machine.nodes.size(), 0);
    for (const auto& d : processors) ++visiblePerNode[static_cast<std::size_t>(d.node)];
    for (std::size_t n = 0; n < machine.nodes.size(); ++n) {
        const JsonField coresField = nodes.element(n).member("cores");
        if (visiblePerNode[n] == 0) nodes.element(n).fail("has no processor");
        if (visiblePerNode[n] > machine.nodes[n].cores) {
            coresField.fail("is " + std::to_string(machine.nodes[n].cores) + ", but " +
                            std::to_string(visiblePerNode[n]) + " processors name this node");
        }
    }
}

// A node's north bridge is of the family of the node's first processor in OS order.
void placeNorthBridges(const JsonField& nodes, MachineDescription& machine,
                       const std::vector<ProcessorDescription>& processors) {
    for (std::size_t n = 0; n < machine.nodes.size(); ++n) {
        const ProcessorDescription* first = nullptr;
        for (const auto& d : processors) {
            if (d.node == static_cast<int>(n) && (!first || d.osIndex < first->osIndex)) first = &d;
        }
        NorthBridgeDescription& nb = machine.nodes[n].northBridge;
        nb = defaultNorthBridge(first->cpu.family);
        // Devices 18h to 1Fh: only the first eight nodes can have one.
        if (n >= kMaxNorthBridges) nb.present = false;
        if (auto s = nodes.element(n).optionalMember("northBridge")) {
            applyNorthBridge(*s, nb);
            if (nb.present && n >= kMaxNorthBridges) {
                s->member("present").fail("node " + std::to_string(n) +
                                          " cannot have a north bridge: devices 18h to 1Fh serve nodes 0 to 7");
            }
        }
    }
}

// The CPUID leaves each processor answers: generated, then the file's overrides.
void placeCpuid(const JsonField& processors, const MachineDescription& machine,
                std::vector<ProcessorDescription>& parsed) {
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        ProcessorDescription& d = parsed[i];
        d.cpuid = generateCpuid(d.cpu, d.apicId, packageCores(machine, d.node));
        if (auto o = processors.element(i).optionalMember("cpuid")) applyCpuidOverrides(*o, d.cpuid);
    }
}

// `baseDirectory` is where relative memory "file" and raw table "path" paths start
// from (empty: the current directory). The sections are read in a fixed order, so
// that of two faults in a file the same one is always told.
MachineDescription parseMachineIn(std::string_view text, const std::string& source, const std::string& baseDirectory) {
    const nlohmann::json doc = parseDocument(text, source);
    const JsonField root(doc, source, "");
    root.expectObject({"description", "os", "cpu", "load", "nodes", "processors", "msrs", "ports", "memory", "pci",
                       "pstateTransition", "faults", "pstates", "ecam", "acpi"});

    MachineDescription machine;
    machine.name = source;
    if (auto v = root.optionalMember("description")) machine.description = v->string(4096);
    if (auto os = root.optionalMember("os")) parseOs(*os, machine);
    ProcessorDefaults defaults = parseProcessorDefaults(root);
    parseHardware(root, baseDirectory, machine);
    defaults.pstates = root.optionalMember("pstates");

    const JsonField nodes = root.member("nodes");
    parseNodes(nodes, machine);
    const JsonField processors = root.member("processors");
    std::vector<ProcessorDescription> parsed = parseProcessors(processors, machine.nodes.size(), defaults);
    checkNodeCores(nodes, machine, parsed);
    placeNorthBridges(nodes, machine, parsed);
    placeCpuid(processors, machine, parsed);

    // The OS indices are 0..count-1 without gaps (checked by range and uniqueness above).
    machine.processors.resize(parsed.size());
    for (auto& d : parsed) machine.processors[static_cast<std::size_t>(d.osIndex)] = std::move(d);
    return machine;
}

} // namespace

MachineDescription parseMachine(std::string_view text, const std::string& source, const std::string& baseDirectory) {
    return parseMachineIn(text, source, baseDirectory);
}

MachineDescription loadMachineFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = readReferencedFile(path, kMaxFileBytes);
    } catch (const ReferencedFileError& e) {
        throw MachineError(path, "", e.what());
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return parseMachineIn(text, path, std::filesystem::path(path).parent_path().string());
}

} // namespace kestrune::sim
