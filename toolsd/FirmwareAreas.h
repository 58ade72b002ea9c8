#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::toolsd {

// Physical addresses from `first` to `last`, both included.
struct AddressRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const AddressRange&) const = default;
};

// Where in physical memory the service lets the program read: where firmware
// leaves the ACPI tables. They are the BIOS area below 1 MiB, the ranges the
// kernel reports as ACPI tables or ACPI non-volatile storage, and of the ranges
// reported as reserved only the extents of the tables the program finds there
// (AcpiTableExtents); less anything the kernel reports as its RAM and any part of
// a firmware range that a device claimed (memory-mapped registers, whose reads
// may have effects). The rest of a reserved range may be a PCI hole or RAM that
// firmware keeps for itself, with screen contents in it.
class FirmwareAreas {
public:
    // The BIOS area, where the root pointer is searched for.
    static constexpr AddressRange kBiosArea{0xE0000, 0xFFFFF};

    // From the kernel's reports under `root` ("" for the real ones): /proc/iomem
    // and the firmware's memory map in /sys/firmware/memmap, and the tables in
    // /dev/mem.
    static FirmwareAreas fromSystem(const std::string& root);

    // The BIOS area, `acpi`, and `reserved` where `tables` lie, all less `excluded`.
    FirmwareAreas(const std::vector<AddressRange>& acpi, const std::vector<AddressRange>& reserved,
                  const std::vector<AddressRange>& tables, const std::vector<AddressRange>& excluded);
    // The BIOS area and `acpi`, less `excluded`.
    FirmwareAreas(const std::vector<AddressRange>& acpi, const std::vector<AddressRange>& excluded)
        : FirmwareAreas(acpi, {}, {}, excluded) {}

    // Whether all `length` bytes from `address` lie in the areas (length 0: never).
    bool contains(std::uint64_t address, std::uint64_t length) const;
    // The areas, sorted, apart from each other.
    const std::vector<AddressRange>& ranges() const { return ranges_; }

private:
    std::vector<AddressRange> ranges_;
};

// The most of /proc/iomem that is read; a machine's has a few hundred lines.
inline constexpr std::size_t kMaxIomemBytes = 4u << 20;

// Reads /proc/iomem's text: its ACPI ranges go to `acpi`, its reserved ranges to
// `reserved`; its RAM, and every range claimed inside a firmware range, go to
// `excluded`. Entries of 0 to 0 (the file as a process without privileges sees
// it) are left out.
void readIomem(const std::string& text, std::vector<AddressRange>& acpi, std::vector<AddressRange>& reserved,
               std::vector<AddressRange>& excluded);

// Whether a memory type of /proc/iomem or /sys/firmware/memmap is ACPI's, or reserved.
bool isAcpiType(const std::string& name);
bool isReservedType(const std::string& name);

// Reads `length` bytes of physical memory at `address`; false when it cannot.
using PhysicalReader = std::function<bool(std::uint64_t address, std::uint8_t* out, std::size_t length)>;

// The extents of the tables the program reads, found as it finds them: the root
// pointer in the two 64 KiB blocks of the BIOS area, the RSDT and XSDT it names,
// every table they list (lists included), and the FACS and DSDT of each FACP.
// An extent is a table's address and the length its header gives (a length the
// program would not take leaves just the header). Bounded as the program is: 16
// MiB a table, 4096 tables, 16 levels.
std::vector<AddressRange> acpiTableExtents(const PhysicalReader& read);

} // namespace kestrune::toolsd
