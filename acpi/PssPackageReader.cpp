#include "acpi/PssPackageReader.h"

namespace kestrune {

namespace {

constexpr std::uint8_t kNamePss[] = {0x08, 0x5F, 0x50, 0x53, 0x53};  // NameOp "_PSS"

// A cursor that knows where the table ends. Every read past the end marks it
// overrun; the package being decoded is then dropped.
class Cursor {
public:
    Cursor(const std::uint8_t* bytes, std::size_t length, std::size_t at) : bytes_(bytes), length_(length), at_(at) {}

    std::size_t at() const { return at_; }
    bool overrun() const { return overrun_; }

    std::uint8_t byteAt(std::size_t offset) {
        if (at_ + offset >= length_) {
            overrun_ = true;
            return 0;
        }
        return bytes_[at_ + offset];
    }
    std::uint64_t littleEndian(std::size_t offset, int width) {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = value << 8 | byteAt(offset + static_cast<std::size_t>(i));
        return value;
    }
    void skip(std::size_t n) { at_ += n; }

    // PackageOp (not compared), PkgLength of 1 to 4 bytes, NumElements.
    std::uint8_t packageHeader() {
        const std::size_t extra = byteAt(1) >> 6;
        const std::uint8_t count = byteAt(2 + extra);
        skip(3 + extra);
        return count;
    }

    std::uint32_t integer() {
        switch (byteAt(0)) {
        case 0x00: skip(1); return 0;                                  // ZeroOp
        case 0x01: skip(1); return 1;                                  // OneOp
        case 0xFF: skip(1); return 0xFFFFFFFFu;                        // OnesOp
        case 0x0A: { const auto v = littleEndian(1, 1); skip(2); return static_cast<std::uint32_t>(v); }
        case 0x0B: { const auto v = littleEndian(1, 2); skip(3); return static_cast<std::uint32_t>(v); }
        case 0x0C: { const auto v = littleEndian(1, 4); skip(5); return static_cast<std::uint32_t>(v); }
        case 0x0E: { const auto v = littleEndian(1, 8); skip(9); return static_cast<std::uint32_t>(v); }
        default: return 0;  // a name or an expression: read as 0, and the next field starts here
        }
    }

private:
    const std::uint8_t* bytes_;
    std::size_t length_;
    std::size_t at_;
    bool overrun_ = false;
};

bool namesPss(const std::uint8_t* p) {
    for (std::size_t i = 0; i < sizeof kNamePss; ++i) {
        if (p[i] != kNamePss[i]) return false;
    }
    return true;
}

} // namespace

void PssPackageReader::scanTable(const std::uint8_t* bytes, std::size_t length, std::vector<Package>& out) {
    std::size_t s = 0;
    while (s + sizeof kNamePss <= length) {
        if (!namesPss(bytes + s)) {
            ++s;
            continue;
        }
        Cursor cursor(bytes, length, s + sizeof kNamePss);
        const std::uint8_t count = cursor.packageHeader();
        Package package;
        for (std::uint8_t i = 0; i < count && !cursor.overrun(); ++i) {
            cursor.packageHeader();  // the inner package's own element count is not used
            PssEntry e;
            e.frequency = cursor.integer();
            e.power = cursor.integer();
            e.latency = cursor.integer();
            e.busMasterLatency = cursor.integer();
            e.control = cursor.integer();
            e.status = cursor.integer();
            package.push_back(e);
        }
        if (cursor.overrun()) return;  // the package runs past the table: nothing after it is left to scan
        out.push_back(std::move(package));
        s = cursor.at() + 1;
    }
}

PssPackageReader::PssPackageReader(const AcpiTableDirectory& tables) {
    if (const AcpiTableRecord* dsdt = tables.findFirst("DSDT")) {
        scanTable(dsdt->data.data(), dsdt->data.size(), packages_);
    }
    for (const AcpiTableRecord* ssdt : tables.findAll("SSDT")) {
        scanTable(ssdt->data.data(), ssdt->data.size(), packages_);
    }
}

int PssPackageReader::package(const unsigned& index, std::vector<PssEntry>& out) {
    if (packages_.empty() || index >= packages_.size()) return -1;
    out = packages_[index];
    return 0;
}

} // namespace kestrune
