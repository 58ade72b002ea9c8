#pragma once

#include "hw/PhysicalMemoryAccess.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The scan met a table list (root pointer, RSDT, XSDT or FACP) that names a
// table at address 0. The scan ends there; the directory is not made.
class AcpiTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One table copied out of physical memory.
struct AcpiTableRecord {
    std::string signature;            // "FACP", "DSDT", ...; "RSD PTR " for a root pointer
    std::vector<std::uint8_t> data;   // the whole table as read
    std::uint32_t length = 0;         // bytes in data
    std::uint64_t address = 0;        // physical address
};

// The ACPI tables of the machine, found from the root pointer in the BIOS area
// and copied into the process. Built once, in the constructor.
class AcpiTableDirectory {
public:
    // A table longer than this is not loaded: real tables are far smaller, and
    // a corrupt length must not make the program allocate gigabytes.
    static constexpr std::uint32_t kMaxTableLength = 16u << 20;
    // Tables nest root pointer -> XSDT -> FACP -> DSDT; anything much deeper is a loop or garbage.
    static constexpr int kMaxDepth = 16;
    // At most this many tables are loaded; later entries are skipped with a diagnostic.
    static constexpr std::size_t kMaxTables = 4096;
    // At most this many bytes of tables are read in all, however the lists repeat them.
    static constexpr std::uint64_t kMaxTotalBytes = 64u << 20;

    // Scans the tables through `memory` (not owned). Throws AcpiTableError
    // when a table list names address 0. `maxTableLength` lets a caller that
    // knows its memory is small (a fuzz target) bound the tables further.
    explicit AcpiTableDirectory(PhysicalMemoryAccess& memory, std::uint32_t maxTableLength = kMaxTableLength);
    AcpiTableDirectory(const AcpiTableDirectory&) = delete;
    AcpiTableDirectory& operator=(const AcpiTableDirectory&) = delete;

    // The first table loaded with that signature, or null.
    const AcpiTableRecord* findFirst(std::string_view signature) const;
    // Every table with that signature, in loading order.
    std::vector<const AcpiTableRecord*> findAll(std::string_view signature) const;

    // Every table in the order its loading finished: children before the table
    // that lists them, the root pointer last.
    const std::vector<std::unique_ptr<AcpiTableRecord>>& tables() const { return tables_; }

private:
    void scanRootPointers();
    void loadRootPointer(std::uint32_t match, const std::uint8_t (&head)[20]);
    // `listedIn`, `listAddress` and `entry` (-1 for a named field) say where the address came from.
    void loadTable(std::uint64_t address, int depth, const char* listedIn, std::uint64_t listAddress, long entry);
    void loadFacpChildren(const AcpiTableRecord& facp, int depth);
    void readInto(std::uint64_t address, std::uint8_t* destination, std::uint32_t length, bool noPin);
    void file(std::unique_ptr<AcpiTableRecord> record);

    PhysicalMemoryAccess& memory_;
    std::uint32_t maxTableLength_;
    std::uint64_t bytesRead_ = 0;
    bool budgetReported_ = false;
    std::vector<std::unique_ptr<AcpiTableRecord>> tables_;
    std::multimap<std::string, AcpiTableRecord*, std::less<>> bySignature_;
    std::map<std::uint64_t, AcpiTableRecord*> byAddress_;
    std::set<std::uint64_t> loading_;  // tables whose loading has begun but not finished
    std::size_t attempts_ = 0;       // table loads begun, duplicates included
    bool limitReported_ = false;
};

// Little-endian fields inside a table; 0 when the field lies past the data.
std::uint32_t acpiField32(const AcpiTableRecord& record, std::size_t offset);
std::uint64_t acpiField64(const AcpiTableRecord& record, std::size_t offset);

} // namespace kestrune
