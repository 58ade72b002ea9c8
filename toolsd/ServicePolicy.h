#pragma once

#include "platform/ToolsDeviceBackend.h"
#include "toolsd/EcamWindows.h"
#include "toolsd/FirmwareAreas.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::toolsd {

// What the service does for the program and nothing else. Each check answers
// nothing when the access is allowed, else why it is not (for the log line).
//
//   MSRs      reads of the registers the program reads; writes only to those it
//             writes, with only the bits it changes changed (or, for the control
//             registers, only the fields they have)
//   ports     the configuration ports CF8h-CFFh: the address port as a whole
//             dword, the data ports for the function and register the address
//             selects, judged (and served) as PCI below
//   memory    reads in the firmware areas (FirmwareAreas) outside the ECAM
//             windows; no writes
//   mapped    registers of an ECAM window, judged as PCI below
//   PCI       reads of the north-bridge functions (segment 0, bus 0, devices
//             18h-1Fh), any register; writes only to the registers the program
//             writes, with only the bits it changes changed; elsewhere only
//             reads of the vendor and device ids
class ServicePolicy {
public:
    using Verdict = std::optional<std::string>;

    // Bytes of physical memory one request may read (a search reads its range).
    static constexpr std::uint64_t kMaxBytesPerRequest = 1u << 20;

    static constexpr std::uint16_t kConfigAddressPort = 0xCF8;
    static constexpr std::uint16_t kConfigDataPort = 0xCFC;

    // The kernel's reports under `root` ("" for the real ones).
    static ServicePolicy fromSystem(const std::string& root);

    // `unsupported`: why this machine's processors are not ones the program is
    // for (SupportedProcessor.h); then nothing at all is served.
    // `family`: the processors' family (0Fh, 10h, 11h), which says how FID and
    // DID make a frequency.
    ServicePolicy(FirmwareAreas firmware, EcamWindows ecam, std::optional<std::string> unsupported = std::nullopt,
                  int family = 0x10)
        : firmware_(std::move(firmware)), ecam_(std::move(ecam)), unsupported_(std::move(unsupported)),
          family_(family) {}

    // Whether anything may be served on these processors.
    Verdict processor() const { return unsupported_; }

    Verdict msrRead(std::uint32_t msr) const;
    // Whether writing the MSR needs its current value to be judged.
    bool msrWriteKeepsBits(std::uint32_t msr) const;
    Verdict msrWrite(std::uint32_t msr, std::uint64_t current, std::uint64_t value) const;
    // Whether writing the MSR needs the core's P-state definitions to be judged.
    static bool msrWriteNeedsDefinitions(std::uint32_t msr) { return msr == kOperatingPointControl; }
    // The operating point `value` of C001_0070h against the core's P-state
    // definitions C001_0064h-C001_006Bh as read (the enabled ones count): no VID
    // lower (more voltage) than all of them have, and for its frequency at least
    // the voltage of a definition as fast or faster; the same for the north
    // bridge's VID and divisor. Masks alone would let VID 0 and FID 3Fh through.
    Verdict operatingPoint(std::uint64_t value, const std::vector<std::uint64_t>& definitions) const;

    static constexpr std::uint32_t kOperatingPointControl = 0xC0010070;
    static constexpr std::uint32_t kFirstDefinition = 0xC0010064;
    static constexpr int kDefinitions = 8;
    // A write is judged here on where it goes; pciWrite judges its value too.
    Verdict pci(platform::PciFunctionAddress where, std::uint16_t reg, int width, bool write) const;
    // A write of `width` bytes at `reg`, given the dword it lies in (`current`, read at reg & ~3).
    Verdict pciWrite(platform::PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t current,
                     std::uint32_t value) const;
    Verdict physicalRead(std::uint64_t address, std::uint64_t length) const;
    Verdict mapped(std::uint64_t address, std::uint64_t length, bool write) const;

    const FirmwareAreas& firmware() const { return firmware_; }
    const EcamWindows& ecam() const { return ecam_; }

private:
    FirmwareAreas firmware_;
    EcamWindows ecam_;
    std::optional<std::string> unsupported_;
    int family_;
};

} // namespace kestrune::toolsd
