#include "toolsd/EcamWindows.h"

#include "platform/SmallFile.h"
#include "toolsd/FirmwareAreas.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace kestrune::toolsd {

namespace {

constexpr std::size_t kMcfgHeader = 44;  // the table header and 8 reserved bytes
constexpr std::size_t kMcfgEntry = 16;

std::uint64_t little(const std::string& b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
    return v;
}

// First and last byte a window covers; false when it does not fit the address space.
bool span(const EcamWindow& w, std::uint64_t& first, std::uint64_t& last) {
    if (w.endBus < w.startBus) return false;
    const std::uint64_t start = std::uint64_t{w.startBus} << 20;
    const std::uint64_t size = std::uint64_t{static_cast<unsigned>(w.endBus - w.startBus) + 1} << 20;
    if (w.base > ~std::uint64_t{0} - start - size + 1) return false;
    first = w.base + start;
    last = first + size - 1;
    return true;
}

} // namespace

std::vector<EcamWindow> readMcfg(const std::string& table) {
    std::vector<EcamWindow> windows;
    if (table.size() < kMcfgHeader || table.compare(0, 4, "MCFG") != 0) return windows;
    const std::size_t length = std::min<std::size_t>(table.size(), static_cast<std::size_t>(little(table, 4, 4)));
    for (std::size_t at = kMcfgHeader; at + kMcfgEntry <= length && windows.size() < 256; at += kMcfgEntry) {
        EcamWindow w;
        w.base = little(table, at, 8);
        w.segment = static_cast<std::uint16_t>(little(table, at + 8, 2));
        w.startBus = static_cast<std::uint8_t>(little(table, at + 10, 1));
        w.endBus = static_cast<std::uint8_t>(little(table, at + 11, 1));
        windows.push_back(w);
    }
    return windows;
}

std::vector<EcamWindow> readIomemEcam(const std::string& text) {
    std::vector<EcamWindow> windows;
    std::istringstream in(text);
    std::string line;
    int lines = 0;
    while (std::getline(in, line) && ++lines <= 100000 && windows.size() < 256) {
        unsigned long long first = 0, last = 0;
        unsigned segment = 0, startBus = 0, endBus = 0;
        const std::size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos) continue;
        if (std::sscanf(line.c_str() + at, "%llx-%llx : PCI MMCONFIG %x [bus %x-%x]", &first, &last, &segment,
                        &startBus, &endBus) != 5) {
            continue;
        }
        if (first == 0 || segment > 0xFFFF || startBus > endBus || endBus > 0xFF) continue;
        const std::uint64_t offset = std::uint64_t{startBus} << 20;
        if (first < offset) continue;
        windows.push_back({first - offset, static_cast<std::uint16_t>(segment), static_cast<std::uint8_t>(startBus),
                           static_cast<std::uint8_t>(endBus)});
    }
    return windows;
}

EcamWindows EcamWindows::fromSystem(const std::string& root) {
    const platform::SmallFile mcfg = platform::readSmallFile(root + "/sys/firmware/acpi/tables/MCFG", {});
    if (mcfg.ok()) {
        std::vector<EcamWindow> windows = readMcfg(mcfg.bytes);
        if (!windows.empty()) return EcamWindows(std::move(windows));
    }
    const platform::SmallFile iomem = platform::readSmallFile(root + "/proc/iomem", {.maxBytes = kMaxIomemBytes});
    if (iomem.ok()) return EcamWindows(readIomemEcam(iomem.bytes));
    return EcamWindows();
}

std::optional<EcamTarget> EcamWindows::decode(std::uint64_t address) const {
    for (const EcamWindow& w : windows_) {
        std::uint64_t first = 0, last = 0;
        if (w.segment > 0xFF || !span(w, first, last) || address < first || address > last) continue;
        const std::uint64_t offset = address - w.base;
        EcamTarget t;
        t.function.segment = static_cast<std::uint8_t>(w.segment);
        t.function.bus = static_cast<std::uint8_t>(offset >> 20);
        t.function.device = static_cast<std::uint8_t>((offset >> 15) & 0x1F);
        t.function.function = static_cast<std::uint8_t>((offset >> 12) & 0x7);
        t.reg = static_cast<std::uint16_t>(offset & 0xFFF);
        return t;
    }
    return std::nullopt;
}

bool EcamWindows::overlaps(std::uint64_t address, std::uint64_t length) const {
    if (length == 0) return false;
    const std::uint64_t last = address > ~std::uint64_t{0} - (length - 1) ? ~std::uint64_t{0} : address + length - 1;
    for (const EcamWindow& w : windows_) {
        std::uint64_t first = 0, end = 0;
        if (span(w, first, end) && address <= end && last >= first) return true;
    }
    return false;
}

} // namespace kestrune::toolsd
