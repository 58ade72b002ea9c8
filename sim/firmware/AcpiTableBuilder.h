#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::sim {

// Simulated firmware: the ACPI tables of a machine, built as bytes to be placed
// into its physical memory.
//
// Layout (addresses ascending, each table 16-byte aligned, the FACS 64-byte aligned):
//   root pointer  at `rootPointerAddress` (E0000h-FFFFFh, 16-byte aligned): 20 bytes
//                 for revision 0, 36 for revision 2
//   from `tablesAddress`: FACS, DSDT, FACP, the SSDTs (the processors' own first,
//   in processor order, then the extra ones), MCFG, the raw tables without an
//   address of their own, RSDT, XSDT (revision 2 only)
//   raw tables with an address of their own: there
// The RSDT and XSDT list FACP, SSDTs, MCFG and raw tables (each as its `lists`
// says, both by default); the FACP names the FACS and the DSDT.
//
// The DSDT holds Scope(\_PR) { Processor(NAME, id, 810h, 6) { Name(_PSS, ...) } }
// for every processor (the _PSS only for those placed in the DSDT); a processor
// placed in an SSDT gets one of its own: Scope(\_PR.NAME) { Name(_PSS, ...) }.
// Every _PSS is Package(n) { Package(6) { frequency, power, latency,
// busMasterLatency, control, status }, ... }.

class AcpiBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class AmlIntegerEncoding {
    Byte,      // BytePrefix where the value fits, else the next wider prefix
    Word,      // WordPrefix where the value fits, else wider
    DWord,     // DWordPrefix where the value fits, else QWordPrefix
    QWord,     // QWordPrefix always
    Compiler,  // as a compiler writes it: ZeroOp, OneOp, OnesOp (all ones), else the narrowest prefix
};

// Which of the two table lists name a table.
enum class TableLists { Both, Rsdt, Xsdt, None };

struct AcpiPssEntry {
    // 64-bit so that QWordPrefix values can be described; the program reads the low 32 bits.
    std::uint64_t frequency = 0;
    std::uint64_t power = 0;
    std::uint64_t latency = 0;
    std::uint64_t busMasterLatency = 0;
    std::uint64_t control = 0;
    std::uint64_t status = 0;
};

struct AcpiProcessor {
    enum class Placement { Dsdt, Ssdt };
    std::string name = "CPU0";  // four characters: A-Z or _, then A-Z, 0-9 or _
    std::uint8_t id = 0;        // the Processor object's ID
    Placement placement = Placement::Dsdt;
    AmlIntegerEncoding encoding = AmlIntegerEncoding::Compiler;
    bool hasPss = true;  // false: no _PSS object at all; true with no entries: an empty package
    std::vector<AcpiPssEntry> pss;
};

// A table made elsewhere (for example compiled by an ASL compiler), placed unchanged.
struct AcpiRawTable {
    std::string path;                     // the file it came from, to name it in complaints (may be empty)
    std::vector<std::uint8_t> bytes;      // the whole table; the machine file's reader fills it from `path`
    std::optional<std::uint64_t> address; // where it goes; otherwise after the generated tables
    // Default: none for a DSDT or FACS (the FACP names them), both otherwise.
    std::optional<TableLists> lists;
};

struct AcpiDescription {
    int revision = 2;  // of the root pointer: 0 (RSDT only) or 2 (RSDT and XSDT)
    std::uint64_t rootPointerAddress = 0xF6A40;
    std::uint64_t tablesAddress = 0x7FEE0000;
    std::optional<std::uint64_t> mcfgBase;  // an MCFG with this ECAM base when given
    std::vector<AcpiProcessor> processors;
    int extraSsdts = 0;             // SSDTs without a _PSS
    std::uint32_t dsdtPadding = 0;  // a Buffer of this many bytes in the DSDT, to make it large
    // Tables whose checksum is made wrong: "RSDP", "RSDT", "XSDT", "FACP", "FACS"
    // (its byte sum, which nothing checks), "DSDT", "MCFG", "SSDT1" (the first SSDT in layout order), ...
    std::set<std::string> badChecksums;
    TableLists zeroEntry = TableLists::None;  // an entry of address 0 at the end of these lists
    // Which lists name the generated FACP, MCFG and SSDTs ("FACP", "MCFG", "SSDT1", ...); both by default.
    std::vector<std::pair<std::string, TableLists>> lists;
    std::vector<AcpiRawTable> rawTables;
};

struct AcpiMemoryRegion {
    std::uint64_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct AcpiPlacedTable {
    // "RSDP", "FACS", "DSDT", "FACP", "SSDT1", "MCFG", "RSDT", "XSDT", or a raw table's signature.
    std::string name;
    std::string signature;  // first 4 bytes ("RSD PTR " for the root pointer)
    std::uint64_t address = 0;
    std::uint32_t length = 0;
    bool checksumValid = true;  // the bytes sum to 0 (the root pointer: both sums)
};

struct AcpiImage {
    std::uint64_t rootPointerAddress = 0;
    std::vector<AcpiPlacedTable> tables;     // the root pointer first, then in layout order
    std::vector<AcpiMemoryRegion> regions;   // one per table, ascending address, none overlapping
};

// Throws AcpiBuildError for a description that cannot be built (bad names,
// overlapping tables, raw tables that are not whole tables, a root pointer outside
// the BIOS area). The raw tables' bytes move into the image: pass an rvalue to
// keep them from being copied.
AcpiImage buildAcpiImage(AcpiDescription description);

// AML pieces, for tests and tools.
std::vector<std::uint8_t> amlPkgLength(std::size_t bodyLength);  // 1 to 4 bytes, counting itself
std::vector<std::uint8_t> amlInteger(std::uint64_t value, AmlIntegerEncoding encoding);
std::vector<std::uint8_t> amlPssObject(const std::vector<AcpiPssEntry>& entries, AmlIntegerEncoding encoding);

} // namespace kestrune::sim
