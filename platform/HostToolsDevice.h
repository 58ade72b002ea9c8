#pragma once

#include "platform/ToolsDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::platform {

// The tools device on a Linux host, built on the kernel's device files:
//   MSRs             /dev/cpu/N/msr of the processor the calling thread runs on
//                    (pread/pwrite of 8 bytes at offset = MSR number)
//   I/O ports        /dev/port (offset = port); a 2- or 4-byte access is made by
//                    the kernel as consecutive byte accesses
//   physical memory  /dev/mem: reads and writes, the search (read in bounded
//                    slices), and mappings (mmap, at most kMaxMapping bytes)
//   PCI              /sys/bus/pci/devices/SSSS:BB:DD.F/config, up to 4096 bytes
// The family 0Fh P-state transition is refused (kErrorNotSupported): the
// kernel offers no such request.
//
// Every path is prefixed with `root` ("" for the real files), so that tests can
// run the device against a fake tree of ordinary files.
//
// Failures: an MSR that cannot be read or written and a port access that fails
// make the call fail with kErrorGenFailure (or the error of opening the file);
// the codes whose reply has a status field answer there instead (the call
// succeeds), with the values below.
class HostToolsDevice final : public ToolsDevice {
public:
    static constexpr std::uint16_t kStatusNoFunction = 1;     // no such PCI function
    static constexpr std::uint16_t kStatusBadRequest = 2;     // width, offset or count out of range
    static constexpr std::uint16_t kStatusNotFound = 3;       // search without a match
    static constexpr std::uint16_t kStatusTooLarge = 4;       // mapping longer than kMaxMapping
    static constexpr std::uint16_t kStatusUnknownHandle = 5;  // unmapping a handle this connection did not give
    static constexpr std::uint16_t kStatusFailed = 6;         // the kernel refused the access

    static constexpr std::uint32_t kMaxMapping = 1u << 20;

    // Opens a connection when the device is usable: every MSR device file under
    // root/dev/cpu opens for reading and writing. Otherwise null, with
    // kErrorFileNotFound (no MSR files: the msr module is not loaded) or
    // kErrorAccessDenied (not permitted).
    static std::unique_ptr<HostToolsDevice> open(const std::string& root, std::uint32_t& osError);

    // A connection without the presence check (MSR files are opened on first use).
    explicit HostToolsDevice(std::string root);
    ~HostToolsDevice() override;
    HostToolsDevice(const HostToolsDevice&) = delete;
    HostToolsDevice& operator=(const HostToolsDevice&) = delete;

    bool control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                 std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) override;

private:
    struct Mapping {
        void* base = nullptr;
        std::size_t length = 0;
    };

    bool serve(std::uint32_t code, std::vector<std::uint8_t>& buffer, std::uint32_t& osError);
    int msrFile(int cpu, std::uint32_t& osError);
    int sharedFile(int& fd, const char* path, std::uint32_t& osError);
    std::uint16_t readMemory(std::uint64_t address, std::uint8_t* out, std::size_t length);
    std::uint16_t search(std::vector<std::uint8_t>& buffer);
    std::uint16_t map(std::vector<std::uint8_t>& buffer);
    std::uint16_t unmap(const std::vector<std::uint8_t>& buffer);
    std::uint16_t pci(bool write, int segment, std::uint64_t bus, std::uint64_t device, std::uint64_t function,
                      std::uint64_t reg, std::uint64_t width, std::uint64_t space, std::uint32_t& value);

    std::string root_;
    std::mutex mutex_;
    std::map<int, int> msrFds_;  // by processor number
    int portFd_ = -1;
    int memFd_ = -1;
    std::map<std::uint64_t, Mapping> mappings_;  // by handle
    std::uint64_t nextHandle_ = 1;
};

} // namespace kestrune::platform
