#include "acpi/AcpiTableDirectory.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kestrune {

namespace {

constexpr std::uint32_t kHeaderLength = 36;
constexpr std::uint32_t kRootPointerLength = 20;       // revision 0
constexpr std::uint32_t kReadChunk = 0xFF00;           // the memory interface takes a 16-bit length
constexpr std::size_t kMaxLoads = 4 * AcpiTableDirectory::kMaxTables;

// FACP fields.
constexpr std::size_t kFirmwareCtrl = 36;
constexpr std::size_t kDsdt = 40;
constexpr std::size_t kFlags = 112;
constexpr std::size_t kXFirmwareCtrl = 132;
constexpr std::size_t kXDsdt = 140;
constexpr std::uint32_t kHardwareReducedAcpi = 1u << 20;

int byteSum(const std::uint8_t* bytes, std::size_t length) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum += bytes[i];
    return static_cast<int>(sum & 0xFF);
}

// The signature is a NUL-terminated string of at most `width` characters.
std::string signatureOf(const std::vector<std::uint8_t>& data, std::size_t width) {
    std::string s;
    for (std::size_t i = 0; i < width && i < data.size() && data[i] != 0; ++i) s.push_back(static_cast<char>(data[i]));
    return s;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

} // namespace

std::uint32_t acpiField32(const AcpiTableRecord& record, std::size_t offset) {
    if (offset + 4 > record.data.size()) return 0;
    const std::uint8_t* p = record.data.data() + offset;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t acpiField64(const AcpiTableRecord& record, std::size_t offset) {
    if (offset + 8 > record.data.size()) return 0;
    return acpiField32(record, offset) | static_cast<std::uint64_t>(acpiField32(record, offset + 4)) << 32;
}

AcpiTableDirectory::AcpiTableDirectory(PhysicalMemoryAccess& memory, std::uint32_t maxTableLength)
    : memory_(memory), maxTableLength_(std::min(maxTableLength, kMaxTableLength)) {
    scanRootPointers();
}

const AcpiTableRecord* AcpiTableDirectory::findFirst(std::string_view signature) const {
    const auto it = bySignature_.find(signature);
    return it == bySignature_.end() ? nullptr : it->second;
}

std::vector<const AcpiTableRecord*> AcpiTableDirectory::findAll(std::string_view signature) const {
    std::vector<const AcpiTableRecord*> found;
    const auto [first, last] = bySignature_.equal_range(signature);
    for (auto it = first; it != last; ++it) found.push_back(it->second);
    return found;
}

void AcpiTableDirectory::scanRootPointers() {
    static const char kPattern[] = "RSD PTR ";
    // The two 64 KiB blocks of the BIOS area; each yields at most its first match.
    for (std::uint32_t start = 0xE0000; start < 0xFFFFF; start += 0x10000) {
        std::uint8_t head[kRootPointerLength] = {};
        std::uint32_t match = 0;
        if (!memory_.search(static_cast<std::int32_t>(start), 0xFFFF, kPattern, 8, 16, head, kRootPointerLength, match,
                            false)) {
            continue;
        }
        loadRootPointer(match, head);
    }
}

void AcpiTableDirectory::loadRootPointer(std::uint32_t match, const std::uint8_t (&head)[20]) {
    auto record = std::make_unique<AcpiTableRecord>();
    record->address = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(match)));
    void* const shown = reinterpret_cast<void*>(static_cast<std::uintptr_t>(match));

    if (const int sum = byteSum(head, sizeof head); sum != 0) {
        std::printf("RSDP @ %p has invalid checksum %d\n", shown, sum);
    }

    const std::uint8_t revision = head[15];
    std::uint32_t length = kRootPointerLength;
    if (revision != 0) {
        std::uint8_t bytes[4] = {};
        readInto(record->address + 20, bytes, 4, false);
        length = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                 static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        if (length < kRootPointerLength || length > maxTableLength_) {
            // The first 20 bytes are still a usable revision 0 root pointer.
            std::printf("RSDP @ %p has invalid length %u\n", shown, length);
            length = kRootPointerLength;
        }
    }

    record->data.assign(length, 0);
    std::copy(std::begin(head), std::end(head), record->data.begin());  // what the search already delivered
    readInto(record->address, record->data.data(), length, true);
    record->length = length;
    if (const int sum = byteSum(record->data.data(), length); sum != 0) {
        std::printf("RSDP @ %p has invalid checksum %d\n", shown, sum);
    }
    record->signature = signatureOf(record->data, 8);

    loadTable(acpiField32(*record, 16), 1, "RSDT address of the root pointer", record->address, -1);
    if (revision != 0) {
        // A field past the data reads as 0: a short root pointer has no XSDT.
        const std::uint64_t xsdt = acpiField64(*record, 24);
        if (xsdt != 0) loadTable(xsdt, 1, "XSDT address of the root pointer", record->address, -1);
    }
    file(std::move(record));
}

void AcpiTableDirectory::loadTable(std::uint64_t address, int depth, const char* listedIn, std::uint64_t listAddress,
                                   long entry) {
    if (address == 0) {
        std::printf("Invalid ACPI entry at %lx\n", 0UL);
        std::string where = entry >= 0 ? "entry " + std::to_string(entry) + " of the " + listedIn : listedIn;
        throw AcpiTableError("Invalid ACPI entry: " + where + " at 0x" + hex(listAddress) + " is address 0");
    }
    if (depth > kMaxDepth) {
        std::printf("ACPI table at %" PRIx64 " is nested too deeply; skipped\n", address);
        return;
    }
    if (attempts_ >= kMaxLoads || tables_.size() >= kMaxTables) {
        if (!limitReported_) std::printf("ACPI tables list too many entries; the rest are skipped\n");
        limitReported_ = true;
        return;
    }
    ++attempts_;

    // The length field; the 4 goes into the low word only.
    const auto high = static_cast<std::uint32_t>(address >> 32);
    const auto low = static_cast<std::uint32_t>(address);
    std::uint8_t bytes[4] = {};
    memory_.read(high, low + 4, bytes, 4, false);
    const std::uint32_t length = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                 static_cast<std::uint32_t>(bytes[2]) << 16 |
                                 static_cast<std::uint32_t>(bytes[3]) << 24;
    if (length < kHeaderLength || length > maxTableLength_) {
        std::printf("ACPI table at %lx has invalid length %u; skipped\n", static_cast<unsigned long>(low), length);
        return;
    }

    if (bytesRead_ + length > kMaxTotalBytes) {
        if (!budgetReported_) std::printf("ACPI tables exceed %u MiB in all; the rest are skipped\n",
                                          static_cast<unsigned>(kMaxTotalBytes >> 20));
        budgetReported_ = true;
        return;
    }
    bytesRead_ += length;

    auto record = std::make_unique<AcpiTableRecord>();
    record->address = address;
    record->length = length;
    record->data.assign(length, 0);
    readInto(address, record->data.data(), length, false);
    record->signature = signatureOf(record->data, 4);

    if (record->signature != "FACS") {
        if (const int sum = byteSum(record->data.data(), length); sum != 0) {
            std::printf("%s @ %lx has invalid checksum %d\n", record->signature.c_str(),
                        static_cast<unsigned long>(low), sum);
        }
    }

    // Loaded already, or being loaded further up: a table list that names
    // itself, directly or through others, ends here instead of recursing forever.
    if (byAddress_.count(address) != 0 || loading_.count(address) != 0) return;

    loading_.insert(address);
    const std::uint32_t entryBytes = length - kHeaderLength;
    if (record->signature == "XSDT") {
        for (std::uint32_t i = 0; i < entryBytes / 8; ++i) {
            loadTable(acpiField64(*record, kHeaderLength + 8 * std::size_t{i}), depth + 1, "XSDT", address, i);
        }
    } else if (record->signature == "RSDT") {
        for (std::uint32_t i = 0; i < entryBytes / 4; ++i) {
            loadTable(acpiField32(*record, kHeaderLength + 4 * std::size_t{i}), depth + 1, "RSDT", address, i);
        }
    } else if (record->signature == "FACP") {
        loadFacpChildren(*record, depth);
    }
    loading_.erase(address);
    file(std::move(record));
}

void AcpiTableDirectory::loadFacpChildren(const AcpiTableRecord& facp, int depth) {
    // The 32-bit fields come first. Firmware that keeps its tables above 4 GiB,
    // or has no FACS at all (hardware-reduced ACPI), leaves them 0 and fills the
    // 64-bit fields instead; only then are those consulted.
    std::uint64_t facs = acpiField32(facp, kFirmwareCtrl);
    if (facs == 0) facs = acpiField64(facp, kXFirmwareCtrl);
    const bool noFacs = facs == 0 && facp.data.size() >= kFlags + 4 &&
                        (acpiField32(facp, kFlags) & kHardwareReducedAcpi) != 0;
    if (!noFacs) loadTable(facs, depth + 1, "FIRMWARE_CTRL field of the FACP", facp.address, -1);

    std::uint64_t dsdt = acpiField32(facp, kDsdt);
    if (dsdt == 0) dsdt = acpiField64(facp, kXDsdt);
    loadTable(dsdt, depth + 1, "DSDT field of the FACP", facp.address, -1);
}

void AcpiTableDirectory::readInto(std::uint64_t address, std::uint8_t* destination, std::uint32_t length,
                                  bool noPin) {
    // Read results are not judged: a failed read leaves the bytes as they were.
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(length - done, kReadChunk);
        const std::uint64_t at = address + done;
        memory_.read(static_cast<std::uint32_t>(at >> 32), static_cast<std::uint32_t>(at), destination + done,
                     static_cast<std::uint16_t>(n), noPin);
        done += n;
    }
}

void AcpiTableDirectory::file(std::unique_ptr<AcpiTableRecord> record) {
    AcpiTableRecord* raw = record.get();
    tables_.push_back(std::move(record));
    bySignature_.emplace(raw->signature, raw);  // equal keys keep their insertion order
    byAddress_.emplace(raw->address, raw);
}

} // namespace kestrune
