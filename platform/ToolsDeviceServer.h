#pragma once

#include "platform/ToolsDevice.h"
#include "platform/ToolsDeviceBackend.h"
#include "platform/ToolsDeviceLayouts.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kestrune::platform {

// The device side of the tools device: one connection's reader of the control
// codes. It takes a request (code, input bytes, output capacity), checks its
// sizes and fields, has its backend perform the access and answers (OS error,
// output bytes). It reads the buffer layouts on its own, independently of the
// client's encoder (hw/ToolsDriverClient), so that each checks the other. The
// Linux device files (HostToolsBackend) and a simulated machine's hardware are
// its backends. Requests on one connection are served one at a time.
//
// Failures of the call: an unknown control code (kErrorInvalidFunction), a
// request or output buffer too small for its code or a port access of another
// width than 1, 2 or 4 (kErrorInvalidParameter), a P-state transition the
// backend does not have (kErrorNotSupported), and whatever error the backend
// answers for an MSR, a port or the transition. The codes whose reply has a
// status field answer the other problems there, with the values below, and the
// call itself succeeds.
class ToolsDeviceServer final : public ToolsDevice {
public:
    // Reply status values (0 = success).
    static constexpr std::uint16_t kStatusNoFunction = 1;     // no such PCI function
    static constexpr std::uint16_t kStatusBadRequest = 2;     // width, offset, count or address out of range
    static constexpr std::uint16_t kStatusNotFound = 3;       // search without a match
    static constexpr std::uint16_t kStatusTooLarge = 4;       // mapping longer than kMaxMapping
    static constexpr std::uint16_t kStatusUnknownHandle = 5;  // unmapping a handle this connection did not give
    static constexpr std::uint16_t kStatusFailed = 6;         // the hardware refused; or too many mappings open

    // Two codes of this device's own, beside the driver's: memory-mapped
    // registers read or written through a mapping made for that request alone
    // (ToolsDeviceBackend::readMapped), for a program that cannot share the
    // device's mappings. Their buffer is the physical memory block's (268 bytes:
    // address, count 1 to 256, status, data).
    static constexpr std::uint32_t kReadMapped = deviceLayout::kReadMapped;
    static constexpr std::uint32_t kWriteMapped = deviceLayout::kWriteMapped;

    static constexpr std::uint32_t kMaxMapping = 1u << 20;
    // Mappings one connection may hold at once.
    static constexpr std::size_t kMaxOpenMappings = 4096;

    struct Request {
        std::uint32_t code = 0;
        std::span<const std::uint8_t> input;
        std::uint32_t outputCapacity = 0;  // bytes the caller can take back
    };
    struct Reply {
        std::uint32_t osError = 0;          // 0: served, and `output` holds the answer
        std::vector<std::uint8_t> output;   // empty when the call failed
    };

    explicit ToolsDeviceServer(std::unique_ptr<ToolsDeviceBackend> backend);
    ~ToolsDeviceServer() override;
    ToolsDeviceServer(const ToolsDeviceServer&) = delete;
    ToolsDeviceServer& operator=(const ToolsDeviceServer&) = delete;

    Reply serve(const Request& request);

    // The same, for a caller in this process; input and output may be one buffer.
    bool control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                 std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) override;

    // Mappings this connection holds; they end with it.
    std::size_t openMappings() const;

private:
    using Bytes = std::vector<std::uint8_t>;

    Reply transition(const Request& request);
    std::uint32_t answer(std::uint32_t code, Bytes& buffer);
    std::uint32_t msr(std::uint32_t code, Bytes& buffer);
    std::uint32_t port(std::uint32_t code, Bytes& buffer);
    std::uint16_t memory(std::uint32_t code, Bytes& buffer);
    std::uint16_t search(Bytes& buffer);
    std::uint16_t pci(bool write, PciFunctionAddress where, std::uint64_t reg, std::uint64_t width,
                      std::uint64_t space, std::uint32_t& value);
    std::uint16_t map(Bytes& buffer);
    std::uint16_t unmap(Bytes& buffer);

    std::unique_ptr<ToolsDeviceBackend> backend_;
    mutable std::mutex mutex_;
    // After the backend, so that mappings are released first.
    std::map<std::uint64_t, std::unique_ptr<PhysicalMapping>> mappings_;  // by handle
    std::uint64_t nextHandle_ = 1;
};

} // namespace kestrune::platform
