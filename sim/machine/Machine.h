#pragma once

#include "platform/Platform.h"
#include "sim/firmware/AcpiTableBuilder.h"
#include "sim/machine/MachineError.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune::sim {

// How busy a processor is over time.
struct LoadModel {
    enum class Kind { Constant, Varying, Host };
    Kind kind = Kind::Constant;
    double percent = 10.0;       // Constant
    double minPercent = 5.0;     // Varying: a sine wave between min and max
    double maxPercent = 95.0;
    double periodSeconds = 8.0;
    double phase = 0.0;          // Varying: fraction of a period, 0..1
    int hostProcessor = -1;      // Host: which host processor to follow; -1 = OS index modulo the host's count
};

// The identity the generated CPUID leaves describe.
struct CpuDescription {
    std::string vendor = "AuthenticORV";  // exactly 12 characters
    int family = 0x10;
    int model = 2;
    int stepping = 3;
    std::string brand;                   // at most 47 characters
    // Leaf 8000_0007h EDX. When the file gives none it follows from the family
    // and `pstateTransitions`.
    std::uint32_t powerManagement = 0;
    bool pstateTransitions = true;
};

// The P-state hardware of one processor (families 0Fh, 10h and up).
struct PstateDescription {
    // Families 10h and up: the P-state definition MSRs C001_0064h + n, whole
    // values, P0 first; at most 5 (family 10h) or 8 (later families). The MSRs
    // after the last one given exist and read 0 (disabled).
    std::vector<std::uint64_t> definitions;

    // Family 0Fh: the operating points the governor moves among, fastest first,
    // and the fields of C001_0042h (maximum and start FID and VID).
    struct FidVid {
        int fid = 0;
        int vid = 0;
    };
    std::vector<FidVid> states;
    int maxFid = 0;    // reading the file: -1 until derived from `states` (their highest FID)
    int startFid = 0;  // ... the slowest state's FID
    int maxVid = 0;    // ... the lowest VID code (highest voltage) of the states
    int startVid = 0;  // ... the slowest state's VID

    // Family 10h: the first this many definitions are boost states, above software
    // P0 (F4x15Ch NumBoostStates; CPUID 8000_0007h EDX bit 9 unless the file gives EDX).
    int boostStates = 0;

    // Hardware P-state number, the position in `definitions` (family 0Fh: position in
    // `states`) at machine start. Reading the file: -1 until resolved to software P0.
    int start = 0;
    int transitionDelayReads = 1;  // status readings until a control write shows
    int periodMs = 100;            // the governor's tick
    bool governor = true;          // false: the operating point moves only when the program asks
    // Families 10h and up: the fastest software P-state allowed (C001_0061h bits 2:0).
    int currentLimit = 0;
};

struct ProcessorDescription {
    int osIndex = 0;
    int apicId = 0;
    int node = 0;
    CpuDescription cpu;
    // Every CPUID leaf this processor answers, generated from `cpu` with the
    // file's raw overrides applied. Leaves not listed answer zeros.
    std::map<std::uint32_t, platform::CpuidRegisters> cpuid;
    LoadModel load;
    // The MSRs this processor has, with their values at start (the machine-wide
    // ones first, then its own). An MSR not listed does not exist.
    std::map<std::uint32_t, std::uint64_t> msrs;
    PstateDescription pstates;
};

// A capability in the list of a north bridge's function 0.
struct NbCapabilityDescription {
    enum class Type {
        Host,        // HyperTransport, type bits 31:29 = 001: one link, its frequency at p + 08h
        Slave,       // HyperTransport, type bits 000: one or two links, at p + 0Ch and p + 10h
        MsiMapping,  // HyperTransport of another type (10101b): no link the program reads
        Vendor,      // not HyperTransport (ID 09h)
    };
    Type type = Type::Host;
    std::vector<int> linkCodes;  // frequency codes (bits 11:8 of the link register), one per link
};

// Bus 0, device 18h + node, functions 0 to 4.
struct NorthBridgeDescription {
    bool present = true;
    std::uint16_t vendorId = 0x1022;
    std::uint16_t deviceId = 0;  // of function 0; function f answers deviceId + f
    std::vector<NbCapabilityDescription> capabilities;  // in list order, at most 4
    // Registers given by the file, (function, offset) -> value, stored over the generated ones.
    std::map<std::pair<int, std::uint16_t>, std::uint32_t> registers;
};

struct NodeDescription {
    // Cores of the node; more than the processors listed in it means the
    // operating system hides some.
    int cores = 1;
    // The package (socket) the node sits in. CPUID (leaves 1 and 8000_0008h)
    // counts the cores of the whole package, so two nodes in one package report
    // the cores of both. Each node is a package of its own unless the file says otherwise.
    int package = 0;
    NorthBridgeDescription northBridge;
};

// Memory-mapped PCI configuration space and the MSR C001_0058h that points at it.
struct EcamDescription {
    // Where the window lies; none: the firmware's MCFG base, else E000_0000h on
    // families 10h and up (family 0Fh has no window then).
    std::optional<std::uint64_t> base;
    int busBits = 8;           // the window covers 2^busBits buses (MSR bits 5:2)
    bool msrReadsZero = false;  // C001_0058h reads 0 (and, without an MCFG or base, there is no window)
};

// What a power scheme means for the processors, so that a governor can follow it.
enum class PowerSchemeKind { HighPerformance, PowerSaver, Balanced, Other };

struct PowerSchemeDescription {
    std::string name;         // UTF-8
    std::string guid;         // the scheme tool's identifier (OS major version 6 and later)
    std::uint32_t index = 0;  // the power-management calls' identifier (before version 6)
    PowerSchemeKind kind = PowerSchemeKind::Other;
};

// The simulated operating system's power schemes. Before version 6 they are
// reached through the index-based calls, from version 6 on through the scheme tool.
struct PowerSchemesDescription {
    enum class Language { English, German };
    bool available = true;  // false: the operating system offers no power schemes at all
    // None: the operating system's usual schemes for its version and language.
    std::optional<std::vector<PowerSchemeDescription>> schemes;
    std::optional<std::size_t> active;  // position in the schemes; none: the first balanced one, else the first
    bool toolMissing = false;           // the scheme tool cannot be started
    Language language = Language::English;  // of the tool's listing
    bool switchTakes = true;            // false: switching is accepted (or run) but changes nothing
};

// A block of physical memory with its contents.
struct MemoryRegionDescription {
    std::uint64_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// A PCI function and the registers (dwords at 4-aligned offsets) its
// 4096-byte configuration space holds at start; the rest reads 0.
struct PciFunctionDescription {
    int bus = 0;
    int device = 0;
    int function = 0;
    std::map<std::uint16_t, std::uint32_t> config;
};

// Bounds of the family 0Fh P-state transition request. A bound not given comes
// from the current processor's MSR C001_0042h (max FID, max VID fields).
struct PstateTransitionLimits {
    std::optional<int> maxFid;
    std::optional<int> minVid;  // the lowest VID code (highest voltage) reachable
};

// Failures of the tools device that a machine can be given on purpose.
struct ToolsDeviceFaults {
    bool deviceAbsent = false;                       // opening fails: no such device
    std::set<std::uint32_t> failingControlCodes;     // these calls fail
};

struct MachineDescription {
    std::string name;         // built-in name or file path
    std::string description;
    int osMajorVersion = 6;
    PowerSchemesDescription powerSchemes;
    bool wow64 = false;  // the program runs as a 32-bit process on a 64-bit system
    std::vector<NodeDescription> nodes;
    std::vector<ProcessorDescription> processors;  // in OS index order

    // The hardware behind the tools device.
    std::map<std::uint16_t, std::uint8_t> ports;   // one byte per port address
    std::vector<MemoryRegionDescription> memory;   // no two overlap
    std::vector<PciFunctionDescription> pci;       // each function once
    EcamDescription ecam;
    // The firmware's ACPI tables, built from the "acpi" section; they are placed
    // in physical memory beside `memory` (no table overlaps a region).
    std::optional<AcpiImage> firmware;
    std::optional<std::uint64_t> mcfgBase;  // the ECAM base the firmware's (first) MCFG names
    PstateTransitionLimits pstateTransition;
    ToolsDeviceFaults faults;
};

} // namespace kestrune::sim
