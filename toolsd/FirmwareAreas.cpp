#include "toolsd/FirmwareAreas.h"

#include "platform/SmallFile.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace kestrune::toolsd {

namespace {

constexpr std::uint64_t kMax = ~std::uint64_t{0};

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
void readMemmap(const std::string& root, std::vector<AddressRange>& firmware, std::vector<AddressRange>& excluded) {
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
        if (isFirmwareType(type)) firmware.push_back(r);
        else if (type == "System RAM") excluded.push_back(r);
    }
    closedir(d);
}

} // namespace

bool isFirmwareType(const std::string& name) {
    return name == "ACPI Tables" || name == "ACPI Non-volatile Storage" || name == "Reserved" || name == "reserved";
}

void readIomem(const std::string& text, std::vector<AddressRange>& firmware, std::vector<AddressRange>& excluded) {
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
        } else if (isFirmwareType(name)) {
            firmware.push_back(r);
            if (firmwareDepth < 0) firmwareDepth = depth;
        } else if (firmwareDepth >= 0) {
            excluded.push_back(r);  // claimed inside a firmware range
        }
    }
}

FirmwareAreas FirmwareAreas::fromSystem(const std::string& root) {
    std::vector<AddressRange> firmware;
    std::vector<AddressRange> excluded;
    const platform::SmallFile iomem = platform::readSmallFile(root + "/proc/iomem", {.maxBytes = kMaxIomemBytes});
    if (iomem.ok()) readIomem(iomem.bytes, firmware, excluded);
    readMemmap(root, firmware, excluded);
    return FirmwareAreas(firmware, excluded);
}

FirmwareAreas::FirmwareAreas(const std::vector<AddressRange>& firmware, const std::vector<AddressRange>& excluded) {
    std::vector<AddressRange> all = firmware;
    all.push_back(kBiosArea);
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
