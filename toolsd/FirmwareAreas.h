#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::toolsd {

// Physical addresses from `first` to `last`, both included.
struct AddressRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const AddressRange&) const = default;
};

// Where in physical memory the service lets the program read: the areas in
// which firmware leaves the ACPI tables. They are the BIOS area below 1 MiB
// and the ranges the kernel reports as ACPI tables, ACPI non-volatile storage
// or reserved, less anything the kernel reports as its RAM and any part of a
// reserved range that a device claimed (memory-mapped registers, whose reads
// may have effects).
class FirmwareAreas {
public:
    // The BIOS area, where the root pointer is searched for.
    static constexpr AddressRange kBiosArea{0xE0000, 0xFFFFF};

    // From the kernel's reports under `root` ("" for the real ones): /proc/iomem
    // and the firmware's memory map in /sys/firmware/memmap.
    static FirmwareAreas fromSystem(const std::string& root);

    // The BIOS area and `firmware`, less `excluded`.
    FirmwareAreas(const std::vector<AddressRange>& firmware, const std::vector<AddressRange>& excluded);

    // Whether all `length` bytes from `address` lie in the areas (length 0: never).
    bool contains(std::uint64_t address, std::uint64_t length) const;
    // The areas, sorted, apart from each other.
    const std::vector<AddressRange>& ranges() const { return ranges_; }

private:
    std::vector<AddressRange> ranges_;
};

// The most of /proc/iomem that is read; a machine's has a few hundred lines.
inline constexpr std::size_t kMaxIomemBytes = 4u << 20;

// Reads /proc/iomem's text: the ranges it names as firmware's go to `firmware`;
// its RAM, and every range claimed inside a firmware range, go to `excluded`.
// Entries of 0 to 0 (the file as a process without privileges sees it) are left out.
void readIomem(const std::string& text, std::vector<AddressRange>& firmware, std::vector<AddressRange>& excluded);

// Whether a memory type of /proc/iomem or /sys/firmware/memmap is the firmware's.
bool isFirmwareType(const std::string& name);

} // namespace kestrune::toolsd
