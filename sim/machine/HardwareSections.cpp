#include "sim/machine/HardwareSections.h"

#include <algorithm>

namespace kestrune::sim {

namespace {

constexpr std::size_t kMaxStates = 16;
constexpr std::size_t kMaxCapabilities = 4;
constexpr std::size_t kMaxRegisters = 1024;
constexpr std::int64_t kMaxDelayReads = 1000000;

std::uint64_t definitionFromFields(const JsonField& f) {
    f.expectObject({"fid", "did", "vid", "nbDid", "nbVid", "enabled"});
    const auto field = [&](std::string_view name, std::int64_t max) {
        return f.has(name) ? static_cast<int>(f.member(name).integer(0, max)) : 0;
    };
    const bool enabled = f.has("enabled") ? f.member("enabled").boolean() : true;
    return pstateDefinition(field("fid", 0x3F), field("did", 7), field("vid", 0x7F), field("nbDid", 1),
                            field("nbVid", 0x7F), enabled);
}

NbCapabilityDescription::Type capabilityType(const JsonField& f) {
    using Type = NbCapabilityDescription::Type;
    return f.oneOf<Type>(
        {{"host", Type::Host}, {"slave", Type::Slave}, {"msiMapping", Type::MsiMapping}, {"vendor", Type::Vendor}});
}

int linkCode(const JsonField& f) {
    f.expectObject({"mhz", "code"});
    if (f.has("mhz") == f.has("code")) f.fail("must give either \"mhz\" or \"code\"");
    if (f.has("code")) return static_cast<int>(f.member("code").integer(0, 15));
    const JsonField mhz = f.member("mhz");
    const int code = linkCodeOfMhz(static_cast<int>(mhz.integer(0, 100000)));
    if (code < 0) mhz.fail("must be 200, 400 or a multiple of 200 from 600 to 2800");
    return code;
}

// "F3xD4" -> (3, 0xD4).
bool parseRegisterName(const std::string& name, int& function, std::uint16_t& offset) {
    if (name.size() < 4 || name.size() > 6 || (name[0] != 'F' && name[0] != 'f') || name[2] != 'x') return false;
    if (name[1] < '0' || name[1] > '4') return false;
    function = name[1] - '0';
    const auto value = JsonField::parseNumber("0x" + name.substr(3));
    if (!value || *value > 0xFFC || *value % 4 != 0) return false;
    offset = static_cast<std::uint16_t>(*value);
    return true;
}

} // namespace

int pstateDefinitionCount(int family) {
    if (family == 0x10) return 5;
    if (family > 0x10) return 8;
    return 0;
}

std::uint64_t pstateDefinition(int fid, int did, int vid, int nbDid, int nbVid, bool enabled) {
    const std::uint32_t low = (static_cast<std::uint32_t>(fid) & 0x3F) | (static_cast<std::uint32_t>(did) & 7) << 6 |
                              (static_cast<std::uint32_t>(vid) & 0x7F) << 9 |
                              (static_cast<std::uint32_t>(nbDid) & 1) << 22 |
                              (static_cast<std::uint32_t>(nbVid) & 0x7F) << 25;
    return (enabled ? std::uint64_t{1} << 63 : 0) | low;
}

PstateDescription defaultPstates(int family) {
    PstateDescription d;
    d.start = -1;
    if (family == 0x0F) {
        // 2200, 2000, 1800 and 1000 MHz.
        d.states = {{0x0E, 0x0A}, {0x0C, 0x0C}, {0x0A, 0x0E}, {0x02, 0x12}};
        d.maxFid = d.startFid = d.maxVid = d.startVid = -1;
    } else if (family == 0x10) {
        // 2600, 2100, 1600 and 800 MHz; the north bridge at NB VID 20h (1.15 V).
        d.definitions = {pstateDefinition(0x0A, 0, 0x16, 0, 0x20, true), pstateDefinition(0x05, 0, 0x1E, 0, 0x20, true),
                         pstateDefinition(0x00, 0, 0x26, 0, 0x20, true),
                         pstateDefinition(0x00, 1, 0x2E, 1, 0x20, true)};
    } else if (family > 0x10) {
        // 2200, 1100 and 550 MHz on family 11h.
        d.definitions = {pstateDefinition(0x0E, 0, 0x1C, 0, 0x30, true), pstateDefinition(0x0E, 1, 0x2C, 0, 0x30, true),
                         pstateDefinition(0x0E, 2, 0x34, 0, 0x30, true)};
    }
    return d;
}

void applyPstates(const JsonField& f, int family, PstateDescription& d) {
    f.expectObject({"definitions", "states", "maxFid", "startFid", "maxVid", "startVid", "start",
                    "transitionDelayReads", "periodMs", "governor", "currentLimit", "boostStates"});
    if (auto list = f.optionalMember("definitions")) {
        const int count = pstateDefinitionCount(family);
        if (count == 0) list->fail("are for families 10h and up; family 0Fh has \"states\"");
        const std::size_t n = list->arraySize(static_cast<std::size_t>(count));
        d.definitions.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const JsonField e = list->element(i);
            d.definitions.push_back(e.isObject() ? definitionFromFields(e) : e.u64());
        }
    }
    if (auto list = f.optionalMember("states")) {
        if (family != 0x0F) list->fail("are for family 0Fh; later families have \"definitions\"");
        const std::size_t n = list->arraySize(kMaxStates);
        if (n == 0) list->fail("must list at least one state");
        d.states.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const JsonField e = list->element(i);
            e.expectObject({"fid", "vid"});
            d.states.push_back({static_cast<int>(e.member("fid").integer(0, 0x3F)),
                                static_cast<int>(e.member("vid").integer(0, 0x3F))});
        }
    }
    const std::pair<std::string_view, int*> fidVidFields[] = {
        {"maxFid", &d.maxFid}, {"startFid", &d.startFid}, {"maxVid", &d.maxVid}, {"startVid", &d.startVid}};
    for (const auto& [name, field] : fidVidFields) {
        if (auto v = f.optionalMember(name)) {
            if (family != 0x0F) v->fail("is for family 0Fh");
            *field = static_cast<int>(v->integer(0, 0x3F));
        }
    }
    if (auto v = f.optionalMember("start")) d.start = static_cast<int>(v->integer(0, kMaxStates - 1));
    if (auto v = f.optionalMember("transitionDelayReads")) {
        d.transitionDelayReads = static_cast<int>(v->integer(0, kMaxDelayReads));
    }
    if (auto v = f.optionalMember("periodMs")) d.periodMs = static_cast<int>(v->integer(1, 60000));
    if (auto v = f.optionalMember("governor")) d.governor = v->boolean();
    if (auto v = f.optionalMember("currentLimit")) d.currentLimit = static_cast<int>(v->integer(0, 7));
    if (auto v = f.optionalMember("boostStates")) {
        if (family != 0x10) v->fail("is for family 10h");
        // At least one of the five definitions must be left for software P0.
        d.boostStates = static_cast<int>(v->integer(0, pstateDefinitionCount(family) - 1));
    }
}

void resolvePstates(const JsonField& where, int family, PstateDescription& d) {
    if (d.start < 0) d.start = d.boostStates;  // software P0
    if (family == 0x0F) {
        if (d.states.empty()) d.states = defaultPstates(0x0F).states;
        int highest = 0;
        int lowestVid = 0x3F;
        for (const auto& s : d.states) {
            highest = std::max(highest, s.fid);
            lowestVid = std::min(lowestVid, s.vid);
        }
        if (d.maxFid < 0) d.maxFid = highest;
        if (d.startFid < 0) d.startFid = d.states.back().fid;
        if (d.maxVid < 0) d.maxVid = lowestVid;
        if (d.startVid < 0) d.startVid = d.states.back().vid;
        if (d.start >= static_cast<int>(d.states.size())) {
            where.fail("pstates.start is " + std::to_string(d.start) + ", but there are only " +
                       std::to_string(d.states.size()) + " states");
        }
        return;
    }
    const int count = pstateDefinitionCount(family);
    if (d.boostStates > 0 && d.boostStates >= static_cast<int>(d.definitions.size())) {
        where.fail("pstates.boostStates is " + std::to_string(d.boostStates) + ", but only " +
                   std::to_string(d.definitions.size()) +
                   " definitions are given: software P0 must follow the boost states");
    }
    if (count > 0 && d.start >= count) {
        where.fail("pstates.start is " + std::to_string(d.start) + ", but the family has " + std::to_string(count) +
                   " P-states");
    }
}

int linkCodeOfMhz(int mhz) {
    if (mhz == 200) return 0;
    if (mhz == 400) return 2;
    if (mhz >= 600 && mhz <= 2800 && mhz % 200 == 0) return mhz / 200 + 1;
    return -1;
}

NorthBridgeDescription defaultNorthBridge(int family) {
    NorthBridgeDescription d;
    d.present = family >= 0x0F;
    d.deviceId = static_cast<std::uint16_t>(0x1D00 | (family & 0xF) << 4);
    const int mhz = family == 0x0F ? 1000 : family == 0x10 ? 2000 : 1800;
    d.capabilities = {{NbCapabilityDescription::Type::Host, {linkCodeOfMhz(mhz)}}};
    return d;
}

void applyNorthBridge(const JsonField& f, NorthBridgeDescription& d) {
    f.expectObject({"present", "vendorId", "deviceId", "capabilities", "registers"});
    if (auto v = f.optionalMember("present")) d.present = v->boolean();
    if (auto v = f.optionalMember("vendorId")) d.vendorId = static_cast<std::uint16_t>(v->integer(0, 0xFFFF));
    if (auto v = f.optionalMember("deviceId")) d.deviceId = static_cast<std::uint16_t>(v->integer(0, 0xFFFB));
    if (auto list = f.optionalMember("capabilities")) {
        const std::size_t n = list->arraySize(kMaxCapabilities);
        d.capabilities.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const JsonField c = list->element(i);
            c.expectObject({"type", "links"});
            NbCapabilityDescription cap;
            cap.type = capabilityType(c.member("type"));
            const bool hasLinks = cap.type == NbCapabilityDescription::Type::Host ||
                                  cap.type == NbCapabilityDescription::Type::Slave;
            if (!hasLinks) {
                if (c.has("links")) c.member("links").fail("only host and slave capabilities have links");
            } else {
                const JsonField links = c.member("links");
                const std::size_t maxLinks = cap.type == NbCapabilityDescription::Type::Host ? 1 : 2;
                const std::size_t count = links.arraySize(maxLinks);
                if (count == 0) links.fail("must list at least one link");
                for (std::size_t k = 0; k < count; ++k) cap.linkCodes.push_back(linkCode(links.element(k)));
            }
            d.capabilities.push_back(std::move(cap));
        }
    }
    if (auto regs = f.optionalMember("registers")) {
        if (!regs->isObject()) regs->fail("must be an object of registers, such as {\"F3xD4\": \"0x26\"}");
        if (regs->raw().size() > kMaxRegisters) regs->fail("lists more than 1024 registers");
        NumberedKeys keys;
        for (const auto& [name, value] : regs->raw().items()) {
            const JsonField entry(value, regs->source(), regs->path() + "." + name);
            int function = 0;
            std::uint16_t offset = 0;
            if (!parseRegisterName(name, function, offset)) {
                entry.fail("is not a register name such as F3xD4 (function 0 to 4, offset a multiple of 4 up to FFC)");
            }
            keys.add(entry, static_cast<std::uint64_t>(function) << 16 | offset, name);
            d.registers[{function, offset}] = entry.u32();
        }
    }
}

EcamDescription parseEcam(const JsonField& f) {
    f.expectObject({"base", "buses", "msrReadsZero"});
    EcamDescription d;
    if (auto v = f.optionalMember("base")) {
        const std::uint64_t base = v->u64();
        // The MSR holds bits 47:20 of the base.
        if (base % (1u << 20) != 0 || base >= std::uint64_t{1} << 48) {
            v->fail("must be a multiple of 100000h below 2^48");
        }
        d.base = base;
    }
    if (auto v = f.optionalMember("buses")) {
        const auto buses = v->integer(1, 256);
        int bits = 0;
        while ((std::int64_t{1} << bits) < buses) ++bits;
        if ((std::int64_t{1} << bits) != buses) v->fail("must be a power of two (1, 2, 4 ... 256)");
        d.busBits = bits;
    }
    if (auto v = f.optionalMember("msrReadsZero")) d.msrReadsZero = v->boolean();
    return d;
}

} // namespace kestrune::sim
