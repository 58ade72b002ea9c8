#pragma once

#include "platform/ToolsDeviceBackend.h"
#include "toolsd/EcamWindows.h"
#include "toolsd/FirmwareAreas.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::toolsd {

// What the service does for the program and nothing else. Each check answers
// nothing when the access is allowed, else why it is not (for the log line).
//
//   MSRs      reads of the registers the program reads; writes only to those it
//             writes, with only the bits it changes changed (or, for the control
//             registers, only the fields they have)
//   ports     the configuration ports CF8h-CFFh: the address port as a whole
//             dword, the data ports for the function and register the address
//             selects, judged as PCI below
//   memory    reads in the firmware areas (FirmwareAreas) outside the ECAM
//             windows; no writes
//   mapped    registers of an ECAM window, judged as PCI below
//   PCI       the north-bridge functions (segment 0, bus 0, devices 18h-1Fh),
//             any register; elsewhere only reads of the vendor and device ids
class ServicePolicy {
public:
    using Verdict = std::optional<std::string>;

    // Bytes of physical memory one request may read (a search reads its range).
    static constexpr std::uint64_t kMaxBytesPerRequest = 1u << 20;

    static constexpr std::uint16_t kConfigAddressPort = 0xCF8;
    static constexpr std::uint16_t kConfigDataPort = 0xCFC;

    // The kernel's reports under `root` ("" for the real ones).
    static ServicePolicy fromSystem(const std::string& root);

    ServicePolicy(FirmwareAreas firmware, EcamWindows ecam) : firmware_(std::move(firmware)), ecam_(std::move(ecam)) {}

    Verdict msrRead(std::uint32_t msr) const;
    // Whether writing the MSR needs its current value to be judged.
    bool msrWriteKeepsBits(std::uint32_t msr) const;
    Verdict msrWrite(std::uint32_t msr, std::uint64_t current, std::uint64_t value) const;
    Verdict pci(platform::PciFunctionAddress where, std::uint16_t reg, int width, bool write) const;
    Verdict physicalRead(std::uint64_t address, std::uint64_t length) const;
    Verdict mapped(std::uint64_t address, std::uint64_t length, bool write) const;
    // A data port access (CFCh-CFFh) with `configAddress` in the address port.
    Verdict configData(std::uint32_t configAddress, std::uint16_t port, int width, bool write) const;

    const FirmwareAreas& firmware() const { return firmware_; }
    const EcamWindows& ecam() const { return ecam_; }

private:
    FirmwareAreas firmware_;
    EcamWindows ecam_;
};

} // namespace kestrune::toolsd
