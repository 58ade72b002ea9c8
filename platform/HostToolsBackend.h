#pragma once

#include "platform/ToolsDeviceBackend.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::platform {

// The hardware below the tools device on a Linux host, through the kernel's
// device files (a ToolsDeviceServer reads the requests):
//   MSRs             /dev/cpu/N/msr of the processor the request is for
//                    (pread/pwrite of 8 bytes at offset = MSR number); the
//                    kernel runs the access on that processor, wherever the
//                    calling thread is
//   I/O ports        only the configuration ports: CF8h (a whole dword) is kept
//                    here, and an access to CFCh-CFFh is the PCI configuration
//                    access below of the function and register it selects, which
//                    the kernel serialises with its own. The real ports are never
//                    used: between two port instructions a kernel access could
//                    move the address. Every other port is refused.
//   physical memory  /dev/mem: reads, writes and mappings (mmap)
//   PCI              /sys/bus/pci/devices/SSSS:BB:DD.F/config, up to 4096 bytes
// It has no family 0Fh P-state transition: the kernel offers no such request.
//
// Every path is prefixed with `root` ("" for the real files), so that tests can
// run the device against a fake tree of ordinary files.
//
// `processor` names the processor a request is for (by default the one the
// calling thread runs on).
//
// Failures: an MSR that cannot be read or written and a configuration port
// access that fails answer kErrorGenFailure (or the error of opening the file;
// kErrorAccessDenied for any other port); memory and PCI accesses the kernel refuses
// answer Failed, a PCI function without a configuration file NoFunction.
class HostToolsBackend final : public ToolsDeviceBackend {
public:
    using ProcessorSource = std::function<int()>;

    static constexpr std::uint16_t kConfigAddressPort = 0xCF8;
    static constexpr std::uint16_t kConfigDataPort = 0xCFC;

    // The function and register a data port access (CFCh-CFFh) reaches with
    // `address` in the configuration address port; nothing while its enable bit
    // (31) is clear. Bits 27:24 carry register bits 11:8, as the processor takes
    // them once extended configuration through the ports is on; the reserved
    // bits 30:28 and the low two bits are not part of the address.
    struct ConfigPortTarget {
        PciFunctionAddress where;
        std::uint16_t reg = 0;
    };
    static std::optional<ConfigPortTarget> configPortTarget(std::uint32_t address, std::uint16_t port);

    // The processor the calling thread runs on.
    static int currentProcessor();

    // A backend when the device is usable: every MSR device file under
    // root/dev/cpu opens for reading and writing. Otherwise null, with
    // kErrorFileNotFound (no MSR files: the msr module is not loaded) or
    // kErrorAccessDenied (not permitted).
    static std::unique_ptr<HostToolsBackend> open(const std::string& root, std::uint32_t& osError,
                                                  ProcessorSource processor = currentProcessor);

    // A backend without the presence check (MSR files are opened on first use).
    explicit HostToolsBackend(std::string root, ProcessorSource processor = currentProcessor);
    ~HostToolsBackend() override;
    HostToolsBackend(const HostToolsBackend&) = delete;
    HostToolsBackend& operator=(const HostToolsBackend&) = delete;

    std::uint32_t readMsr(std::uint32_t msr, std::uint64_t& value) override;
    std::uint32_t writeMsr(std::uint32_t msr, std::uint64_t value) override;
    std::uint32_t readPort(std::uint16_t port, int width, std::uint32_t& value) override;
    std::uint32_t writePort(std::uint16_t port, int width, std::uint32_t value) override;
    AccessResult readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length) override;
    AccessResult writePhysical(std::uint64_t address, const std::uint8_t* in, std::size_t length) override;
    AccessResult readPci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t& value) override;
    AccessResult writePci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t value) override;
    std::unique_ptr<PhysicalMapping> mapPhysical(std::uint64_t address, std::uint32_t length,
                                                 AccessResult& why) override;
    bool hasPstateTransition() const override { return false; }
    std::uint32_t pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& reached) override;

private:
    int msrFile(std::uint32_t& osError);
    int openMsrFile(int cpu, std::uint32_t& osError);
    int sharedFile(int& fd, const char* path, std::uint32_t& osError);
    AccessResult pci(bool write, PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t& value);

    std::string root_;
    ProcessorSource processor_;
    std::map<int, int> msrFds_;  // by processor number
    int memFd_ = -1;
    std::uint32_t configAddress_ = 0;  // the configuration address port
};

} // namespace kestrune::platform
