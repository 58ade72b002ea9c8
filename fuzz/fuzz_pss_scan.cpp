// The _PSS scan over the bytes of one table.

#include "acpi/PssPackageReader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<kestrune::PssPackageReader::Package> packages;
    kestrune::PssPackageReader::scanTable(data, size, packages);
    // Each package found needs at least its 5-byte name and 3-byte header.
    if (packages.size() > size / 8) std::abort();
    for (const auto& p : packages) {
        if (p.size() > 255) std::abort();
    }
    return 0;
}
