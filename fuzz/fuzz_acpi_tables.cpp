// The ACPI table directory over a physical memory image: the input is the
// memory from F0000h upward, where the search for the root pointer looks.

#include "FlatMemory.h"
#include "acpi/AcpiTableDirectory.h"
#include "acpi/PssPackageReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The directory reports bad checksums on standard output; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrune::fuzz::FlatMemory memory(data, size);
    // Beyond the input every byte is unmapped: a longer table could only be zeros.
    // Keeping the bound near the input size keeps the run fast.
    const auto bound = static_cast<std::uint32_t>(std::min<std::size_t>(size + 0x10000, 1u << 20));
    try {
        const kestrune::AcpiTableDirectory dir(memory, bound);
        for (const auto& t : dir.tables()) {
            if (t->data.size() != t->length || t->length > bound) std::abort();
        }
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
