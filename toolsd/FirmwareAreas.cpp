#include "toolsd/FirmwareAreas.h"

#include "platform/SmallFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace kestrune::toolsd {

namespace {

constexpr std::uint64_t kMax = ~std::uint64_t{0};
constexpr std::size_t kBiosLength = 0x20000;

// Sorted, with overlapping and adjoining ranges joined.
std::vector<AddressRange> merged(std::vector<AddressRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
    std::vector<AddressRange> out;
    for (const AddressRange& r : ranges) {
        if (r.last < r.first) continue;
        if (!out.empty() && (out.back().last == kMax || r.first <= out.back().last + 1)) {
            out.back().last = std::max(out.back().last, r.last);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

// `ranges` (merged) without `cut` (merged).
std::vector<AddressRange> without(const std::vector<AddressRange>& ranges, const std::vector<AddressRange>& cut) {
    std::vector<AddressRange> out;
    for (AddressRange r : ranges) {
        bool left = true;
        for (const AddressRange& c : cut) {
            if (c.last < r.first || c.first > r.last) continue;
            if (c.first > r.first) out.push_back({r.first, c.first - 1});
            if (c.last >= r.last) {
                left = false;
                break;
            }
            r.first = c.last + 1;
        }
        if (left) out.push_back(r);
    }
    return out;
}

bool parseHex(const std::string& text, std::uint64_t& value) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
    if (t.empty() || t.size() > 16) return false;
    char* end = nullptr;
    value = std::strtoull(t.c_str(), &end, 16);
    return end && *end == '\0';
}

// The firmware's memory map: one directory per entry with start, end and type.
void readMemmap(const std::string& root, std::vector<AddressRange>& acpi, std::vector<AddressRange>& reserved,
                std::vector<AddressRange>& excluded) {
    const std::string dir = root + "/sys/firmware/memmap";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    int seen = 0;
    while (dirent* entry = readdir(d)) {
        if (++seen > 4096) break;  // a map has tens of entries
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string base = dir + "/" + name + "/";
        const platform::SmallFile start = platform::readSmallFile(base + "start", {});
        const platform::SmallFile end = platform::readSmallFile(base + "end", {});
        const platform::SmallFile typeFile = platform::readSmallFile(base + "type", {});
        AddressRange r;
        if (!start.ok() || !end.ok() || !typeFile.ok() || !parseHex(start.bytes, r.first) ||
            !parseHex(end.bytes, r.last)) {
            continue;
        }
        std::string type = typeFile.bytes;
        while (!type.empty() && type.back() == '\n') type.pop_back();
        if (isAcpiType(type)) acpi.push_back(r);
        else if (isReservedType(type)) reserved.push_back(r);
        else if (type == "System RAM") excluded.push_back(r);
    }
    closedir(d);
}

// `a` (merged) where it meets `b` (merged).
std::vector<AddressRange> where(const std::vector<AddressRange>& a, const std::vector<AddressRange>& b) {
    std::vector<AddressRange> out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::uint64_t first = std::max(a[i].first, b[j].first);
        const std::uint64_t last = std::min(a[i].last, b[j].last);
        if (first <= last) out.push_back({first, last});
        if (a[i].last < b[j].last) ++i;
        else ++j;
    }
    return out;
}

std::uint64_t little(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

constexpr std::uint32_t kHeaderLength = 36;
constexpr std::uint32_t kMaxTableLength = 16u << 20;
constexpr std::size_t kMaxTables = 4096;
constexpr int kMaxDepth = 16;

} // namespace

bool isAcpiType(const std::string& name) {
    return name == "ACPI Tables" || name == "ACPI Non-volatile Storage";
}

bool isReservedType(const std::string& name) {
    return name == "Reserved" || name == "reserved";
}

std::vector<AddressRange> acpiTableExtents(const PhysicalReader& read) {
    std::vector<AddressRange> extents;
    struct Pending {
        std::uint64_t address;
        int depth;
    };
    std::vector<Pending> pending;
    std::vector<std::uint8_t> bios(kBiosLength);
    if (read(FirmwareAreas::kBiosArea.first, bios.data(), bios.size())) {
        // The first root pointer of each 64 KiB block, on a 16-byte boundary.
        for (std::size_t block = 0; block < bios.size(); block += 0x10000) {
            for (std::size_t at = block; at + 32 <= block + 0x10000 && at + 32 <= bios.size(); at += 16) {
                if (std::memcmp(&bios[at], "RSD PTR ", 8) != 0) continue;
                const std::uint8_t* rsdp = &bios[at];
                if (const std::uint64_t rsdt = little(rsdp + 16, 4)) pending.push_back({rsdt, 1});
                if (rsdp[15] != 0) {
                    if (const std::uint64_t xsdt = little(rsdp + 24, 8)) pending.push_back({xsdt, 1});
                }
                break;
            }
        }
    }
    std::set<std::uint64_t> seen;
    while (!pending.empty() && seen.size() < kMaxTables) {
        const Pending next = pending.back();
        pending.pop_back();
        if (next.depth > kMaxDepth || !seen.insert(next.address).second) continue;
        std::uint8_t head[8];
        if (next.address > kMax - kHeaderLength || !read(next.address, head, sizeof head)) continue;
        const auto length = static_cast<std::uint32_t>(little(head + 4, 4));
        if (length < kHeaderLength || length > kMaxTableLength) {
            extents.push_back({next.address, next.address + sizeof head - 1});
            continue;
        }
        extents.push_back({next.address, next.address + length - 1});
        const bool rsdt = std::memcmp(head, "RSDT", 4) == 0;
        const bool xsdt = std::memcmp(head, "XSDT", 4) == 0;
        const bool facp = std::memcmp(head, "FACP", 4) == 0;
        if (!rsdt && !xsdt && !facp) continue;
        std::vector<std::uint8_t> table(length);
        if (!read(next.address, table.data(), table.size())) continue;
        const auto field = [&](std::size_t offset, int width) {
            return offset + static_cast<std::size_t>(width) <= table.size() ? little(&table[offset], width) : 0;
        };
        if (facp) {
            // The 32-bit fields first, as the program takes them.
            std::uint64_t facs = field(36, 4);
            if (facs == 0) facs = field(132, 8);
            std::uint64_t dsdt = field(40, 4);
            if (dsdt == 0) dsdt = field(140, 8);
            if (facs) pending.push_back({facs, next.depth + 1});
            if (dsdt) pending.push_back({dsdt, next.depth + 1});
            continue;
        }
        const int width = xsdt ? 8 : 4;
        for (std::size_t at = kHeaderLength; at + width <= table.size() && pending.size() < kMaxTables; at += width) {
            if (const std::uint64_t entry = field(at, width)) pending.push_back({entry, next.depth + 1});
        }
    }
    return extents;
}

void readIomem(const std::string& text, std::vector<AddressRange>& acpi, std::vector<AddressRange>& reserved,
               std::vector<AddressRange>& excluded) {
    // The file is a tree by indentation; `firmwareDepth` is the depth of the
    // firmware range the current line lies in, if any.
    std::istringstream in(text);
    std::string line;
    int lines = 0;
    int firmwareDepth = -1;
    while (std::getline(in, line) && ++lines <= 100000) {
        const std::size_t indent = line.find_first_not_of(' ');
        const std::size_t colon = line.find(" : ");
        const std::size_t dash = line.find('-', indent == std::string::npos ? 0 : indent);
        if (indent == std::string::npos || colon == std::string::npos || dash == std::string::npos || dash > colon) {
            continue;
        }
        AddressRange r;
        if (!parseHex(line.substr(indent, dash - indent), r.first) ||
            !parseHex(line.substr(dash + 1, colon - dash - 1), r.last)) {
            continue;
        }
        const int depth = static_cast<int>(indent / 2);
        const std::string name = line.substr(colon + 3);
        if (firmwareDepth >= depth) firmwareDepth = -1;
        if (r.first == 0 && r.last == 0) continue;
        if (name == "System RAM") {
            excluded.push_back(r);
        } else if (isAcpiType(name) || isReservedType(name)) {
            (isAcpiType(name) ? acpi : reserved).push_back(r);
            if (firmwareDepth < 0) firmwareDepth = depth;
        } else if (firmwareDepth >= 0) {
            excluded.push_back(r);  // claimed inside a firmware range
        }
    }
}

FirmwareAreas FirmwareAreas::fromSystem(const std::string& root) {
    std::vector<AddressRange> acpi;
    std::vector<AddressRange> reserved;
    std::vector<AddressRange> excluded;
    const platform::SmallFile iomem = platform::readSmallFile(root + "/proc/iomem", {.maxBytes = kMaxIomemBytes});
    if (iomem.ok()) readIomem(iomem.bytes, acpi, reserved, excluded);
    readMemmap(root, acpi, reserved, excluded);

    // The tables are looked for only where firmware keeps memory: nothing of
    // RAM and no device's registers are read on the way.
    std::vector<AddressRange> firmware = acpi;
    firmware.insert(firmware.end(), reserved.begin(), reserved.end());
    const FirmwareAreas searched(firmware, excluded);
    std::vector<AddressRange> tables;
    const int mem = ::open((root + "/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem >= 0) {
        tables = acpiTableExtents([&](std::uint64_t address, std::uint8_t* out, std::size_t length) {
            return searched.contains(address, length) && address <= static_cast<std::uint64_t>(LLONG_MAX) - length &&
                   pread(mem, out, length, static_cast<off_t>(address)) == static_cast<ssize_t>(length);
        });
        ::close(mem);
    }
    return FirmwareAreas(acpi, reserved, tables, excluded);
}

FirmwareAreas::FirmwareAreas(const std::vector<AddressRange>& acpi, const std::vector<AddressRange>& reserved,
                             const std::vector<AddressRange>& tables, const std::vector<AddressRange>& excluded) {
    std::vector<AddressRange> all = acpi;
    all.push_back(kBiosArea);
    const std::vector<AddressRange> claimed = where(merged(reserved), merged(tables));
    all.insert(all.end(), claimed.begin(), claimed.end());
    ranges_ = without(merged(std::move(all)), merged(excluded));
}

bool FirmwareAreas::contains(std::uint64_t address, std::uint64_t length) const {
    if (length == 0 || address > kMax - (length - 1)) return false;
    const std::uint64_t last = address + (length - 1);
    // The ranges are apart from each other, so one of them must hold it all.
    const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                     [](std::uint64_t a, const AddressRange& r) { return a < r.first; });
    if (it == ranges_.begin()) return false;
    const AddressRange& r = *std::prev(it);
    return address >= r.first && last <= r.last;
}

} // namespace kestrune::toolsd
