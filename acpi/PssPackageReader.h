#pragma once

#include "acpi/AcpiTableDirectory.h"
#include "acpi/PstatePackageSource.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune {

// The _PSS packages of the DSDT and every SSDT, in the order found. The n-th
// package belongs to the processor whose OS index is n.
//
// This is a byte scan, not an AML interpreter: it looks for NameOp "_PSS" and
// decodes the package that follows with a minimal decoder.
class PssPackageReader final : public PstatePackageSource {
public:
    using Package = std::vector<PssEntry>;

    explicit PssPackageReader(const AcpiTableDirectory& tables);

    // -1 when no package was found or `index` is past the last one.
    int package(const unsigned& index, std::vector<PssEntry>& out) override;

    const std::vector<Package>& packages() const { return packages_; }

    // Scans one table's bytes (header included) and appends every package found.
    // A package that runs past the end of the table is dropped.
    static void scanTable(const std::uint8_t* bytes, std::size_t length, std::vector<Package>& out);

private:
    std::vector<Package> packages_;
};

} // namespace kestrune
