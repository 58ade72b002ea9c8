#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrune::platform {

// How an access to physical memory or PCI configuration space went.
enum class AccessResult {
    Done,
    NoFunction,  // PCI: there is no such function
    OutOfReach,  // an address (with its length) the backend cannot reach at all
    Failed,      // the hardware or the kernel refused the access
};

// A PCI function as the requests name it.
struct PciFunctionAddress {
    std::uint8_t segment = 0;
    std::uint8_t bus = 0;
    std::uint8_t device = 0;    // 0 to 31
    std::uint8_t function = 0;  // 0 to 7
};

// Physical memory mapped into the address space of the program the device serves.
class PhysicalMapping {
public:
    virtual ~PhysicalMapping() = default;  // releases what is left of it
    // Where the first mapped byte appears to that program.
    virtual std::uint64_t address() const = 0;
    // The program unmapped it; whatever the memory is owed for the bytes written
    // through the mapping happens now. A mapping destroyed without this (its
    // connection closed) is released as it stands.
    virtual void unmap() {}
};

// The hardware below the tools device's server (ToolsDeviceServer): the server
// reads and checks every request, the backend only performs the access it
// names. Widths are 1, 2 or 4; a value written fits its width; PCI registers lie
// inside the function's space; memory lengths are at most 64 KiB and a pattern;
// mappings are 1 byte to ToolsDeviceServer::kMaxMapping long, mapped reads and
// writes 1 to 256 bytes. A server calls its
// backend for one request at a time.
//
// Operations that fail the whole control call answer an OS error code (0: done);
// the others answer an AccessResult, which the server turns into the reply's
// status field.
class ToolsDeviceBackend {
public:
    virtual ~ToolsDeviceBackend() = default;

    // Called first for every request, before any of it is read: an OS error
    // refuses the call.
    virtual std::uint32_t admit(std::uint32_t /*code*/) { return 0; }

    // MSRs of the processor the calling thread runs on.
    virtual std::uint32_t readMsr(std::uint32_t msr, std::uint64_t& value) = 0;
    virtual std::uint32_t writeMsr(std::uint32_t msr, std::uint64_t value) = 0;

    // I/O ports.
    virtual std::uint32_t readPort(std::uint16_t port, int width, std::uint32_t& value) = 0;
    virtual std::uint32_t writePort(std::uint16_t port, int width, std::uint32_t value) = 0;

    // Physical memory.
    virtual AccessResult readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length) = 0;
    virtual AccessResult writePhysical(std::uint64_t address, const std::uint8_t* in, std::size_t length) = 0;

    // PCI configuration space; `reg` is the byte offset in the function's space.
    virtual AccessResult readPci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t& value) = 0;
    virtual AccessResult writePci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t value) = 0;

    // Maps `length` bytes at `address`; null, with `why`, when it cannot.
    virtual std::unique_ptr<PhysicalMapping> mapPhysical(std::uint64_t address, std::uint32_t length,
                                                         AccessResult& why) = 0;

    // Memory-mapped registers (ECAM) read or written through a mapping made for
    // this access alone, with 32-bit accesses where address and length allow, as
    // the program does through a mapping of its own. A program in another process
    // cannot use this process's mappings, so these are what it asks for instead.
    // By default they map, copy and unmap with mapPhysical.
    virtual AccessResult readMapped(std::uint64_t address, std::uint8_t* out, std::size_t length);
    virtual AccessResult writeMapped(std::uint64_t address, const std::uint8_t* in, std::size_t length);

    // The family 0Fh P-state transition of the processor the calling thread runs
    // on: the request's two words in, output word 1 (the FID and VID reached)
    // out. A backend without it refuses the request before it is read.
    virtual bool hasPstateTransition() const = 0;
    virtual std::uint32_t pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& reached) = 0;
};

} // namespace kestrune::platform
