#pragma once

#include "platform/ToolsDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kestrune::platform {

class ToolsDeviceServer;

// A connection to the tools device served by kestrune-toolsd over its Unix
// socket (platform/ToolsServiceWire.h). Every request names the processor
// `processor` answers for the calling thread, since the service runs on no
// processor of the caller's choosing.
//
// Mappings of physical memory cannot cross processes: map and unmap are
// answered here, with a copy of the mapped registers that the service reads
// (ToolsDeviceServer::kReadMapped) and bytes changed in it written back, dword
// by dword, when it is unmapped (kWriteMapped). Mappings are at most
// kMaxMapping bytes long.
//
// A connection the service dropped is made again once, on the next request.
class ToolsSocketDevice final : public ToolsDevice {
public:
    // One page: the configuration space of one PCI function.
    static constexpr std::uint32_t kMaxMapping = 4096;
    // How long a request may wait for the service.
    static constexpr int kTimeoutSeconds = 10;

    // Connects to the service at `path` and greets it; null with an OS error
    // when it cannot: kErrorFileNotFound (no service listens there),
    // kErrorAccessDenied (the socket or the service refuses this user),
    // kErrorGenFailure (anything else, such as a service of another version).
    static std::unique_ptr<ToolsSocketDevice> connect(const std::string& path, std::function<int()> processor,
                                                      std::uint32_t& osError);

    ~ToolsSocketDevice() override;
    ToolsSocketDevice(const ToolsSocketDevice&) = delete;
    ToolsSocketDevice& operator=(const ToolsSocketDevice&) = delete;

    bool control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                 std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) override;

    // One request and its reply: false when the service could not be reached or
    // answered out of turn (`osError` then says why); else true, with the
    // reply's OS error in `osError` and its bytes in `output`.
    bool exchange(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputCapacity,
                  std::vector<std::uint8_t>& output, std::uint32_t& osError);

private:
    class MappingBackend;

    ToolsSocketDevice(std::string path, std::function<int()> processor, int fd);
    bool sendRequest(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputCapacity);
    void disconnect();

    std::string path_;
    std::function<int()> processor_;
    std::mutex io_;
    int fd_ = -1;
    // Map and unmap, with this connection's table of mappings.
    std::unique_ptr<ToolsDeviceServer> mappings_;
};

} // namespace kestrune::platform
