// The ACPI table directory and the _PSS reader over physical memory the input
// describes (SparseMemory.h: placements anywhere in the first 4 GiB), so that
// tables can lie in either block of the BIOS area and wherever the lists point,
// and lists can be long or deep enough to reach every bound of the directory.

#include "SparseMemory.h"
#include "acpi/AcpiTableDirectory.h"
#include "acpi/PssPackageReader.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Tables are loaded up to 1 MiB here rather than 16: a length field is easy to
// mutate, and a run that copies and sums 16 MiB tables is slow. Every bound is
// still reached: a list that names a 1 MiB table 65 times passes the 64 MiB read in all.
constexpr std::uint32_t kMaxTableLength = 1u << 20;
// The _PSS reader scans every DSDT and SSDT byte by byte; above a few MiB that
// would make each such input take seconds. fuzz_pss_scan covers the scan itself.
constexpr std::uint64_t kMaxScannedBytes = 4u << 20;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The directory reports bad checksums on standard output; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrune::fuzz::SparseMemory memory(data, size);
    using Directory = kestrune::AcpiTableDirectory;
    try {
        const Directory dir(memory, kMaxTableLength);
        // The bounds hold whatever the memory holds. A list is filed after the tables
        // it names, so the lists open when the count ran out (at most one per level)
        // and the root pointers (one per 64 KiB block of the BIOS area) come on top.
        if (dir.tables().size() > Directory::kMaxTables + Directory::kMaxDepth + 2) std::abort();
        std::uint64_t bytes = 0;
        for (const auto& t : dir.tables()) {
            if (t->data.size() != t->length || t->length > kMaxTableLength) std::abort();
            if (t->signature != "RSD PTR ") bytes += t->length;
        }
        if (bytes > Directory::kMaxTotalBytes) std::abort();
        if (bytes > kMaxScannedBytes) return 0;
        kestrune::PssPackageReader reader(dir);
        std::vector<kestrune::PssEntry> out;
        for (unsigned i = 0; i <= reader.packages().size(); ++i) {
            if ((reader.package(i, out) == 0) != (i < reader.packages().size())) std::abort();
        }
    } catch (const kestrune::AcpiTableError&) {
        // A table list that names address 0: refused, as it must be.
    }
    return 0;
}
