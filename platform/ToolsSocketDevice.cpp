#include "platform/ToolsSocketDevice.h"

#include "platform/CopiedMapping.h"
#include "platform/ToolsDeviceBackend.h"
#include "platform/ToolsDeviceLayouts.h"
#include "platform/ToolsDeviceServer.h"
#include "platform/ToolsServiceWire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrune::platform {

namespace {

using namespace deviceLayout;

bool sendAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::uint32_t connectError(int err) {
    switch (err) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    default: return kErrorGenFailure;
    }
}

// Reads one reply frame of `kind` whose payload fits `capacity`. The service
// sends a reply whole, so one read usually takes all of it.
bool receiveReply(int fd, FrameKind kind, std::uint32_t capacity, FrameHeader& header,
                  std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame(kFrameHeaderBytes + capacity);
    std::size_t got = 0;
    FrameHeader h;
    std::string why;
    for (;;) {
        const ssize_t n = ::recv(fd, frame.data() + got, frame.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
        const FrameRead read = readFrame({frame.data(), got}, h, why);
        if (read == FrameRead::Malformed) return false;
        // Judged as soon as the header is whole; more than one frame is never due.
        if (got >= kFrameHeaderBytes && (h.kind != kind || h.payloadLength > capacity)) return false;
        if (read == FrameRead::Complete) break;
    }
    if (got != kFrameHeaderBytes + h.payloadLength) return false;
    payload.assign(frame.begin() + kFrameHeaderBytes, frame.begin() + static_cast<std::ptrdiff_t>(got));
    header = h;
    return true;
}

// A connected and greeted socket, or -1 with an OS error.
int openConnection(const std::string& path, std::uint32_t& osError) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        osError = kErrorFileNotFound;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        osError = kErrorTooManyOpenFiles;
        return -1;
    }
    // A service that stops answering must not hang the program for good.
    timeval timeout{ToolsSocketDevice::kTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        osError = connectError(errno);
        ::close(fd);
        return -1;
    }
    std::uint8_t hello[kFrameHeaderBytes];
    encodeFrameHeader(FrameHeader{FrameKind::Hello, 0, 0, 0, 0}, hello);
    FrameHeader reply;
    std::vector<std::uint8_t> payload;
    if (!sendAll(fd, hello, sizeof hello) || !receiveReply(fd, FrameKind::HelloReply, 0, reply, payload)) {
        // A service that closes at once has refused this peer without a word.
        osError = kErrorAccessDenied;
        ::close(fd);
        return -1;
    }
    if (reply.word != 0) {
        osError = reply.word;
        ::close(fd);
        return -1;
    }
    osError = 0;
    return fd;
}

AccessResult resultOf(std::uint16_t status) {
    switch (status) {
    case 0: return AccessResult::Done;
    case ToolsDeviceServer::kStatusBadRequest: return AccessResult::OutOfReach;
    case ToolsDeviceServer::kStatusNoFunction: return AccessResult::NoFunction;
    default: return AccessResult::Failed;
    }
}

// One mapped read (into `out`) or write (from `in`) of up to 256 bytes through the service.
AccessResult mappedTransfer(ToolsSocketDevice& device, std::uint64_t address, const std::uint8_t* in,
                            std::uint8_t* out, std::size_t length) {
    using namespace memoryRequest;
    const std::uint32_t code = in ? kWriteMapped : kReadMapped;
    std::uint8_t block[kBytes] = {};
    give(block, kAddressLow, address & 0xFFFFFFFFu);
    give(block, kAddressHigh, address >> 32);
    give(block, kCount, length);
    if (in) std::memcpy(block + kDataAt, in, length);
    std::vector<std::uint8_t> reply;
    std::uint32_t osError = 0;
    if (!device.exchange(code, block, kBytes, reply, osError) || osError != 0 || reply.size() != kBytes) {
        return AccessResult::Failed;
    }
    const AccessResult result = resultOf(static_cast<std::uint16_t>(take(reply, kStatus)));
    if (result == AccessResult::Done && out) std::memcpy(out, reply.data() + kDataAt, length);
    return result;
}

// The registers as they were read when mapped, through the service.
class RemoteMapping final : public CopiedMapping {
public:
    RemoteMapping(ToolsSocketDevice& device, std::uint64_t address, std::uint32_t length)
        : CopiedMapping(address, length), device_(device) {}

protected:
    AccessResult readBytes(std::uint64_t address, std::uint8_t* out, std::size_t length) override {
        for (std::size_t done = 0; done < length; done += memoryRequest::kMaxCount) {
            const std::size_t n = std::min<std::size_t>(memoryRequest::kMaxCount, length - done);
            const AccessResult r = mappedTransfer(device_, address + done, nullptr, out + done, n);
            if (r != AccessResult::Done) return r;
        }
        return AccessResult::Done;
    }
    void writeBytes(std::uint64_t address, const std::uint8_t* in, std::size_t length) override {
        // A write-back is a dword at most, so one request.
        mappedTransfer(device_, address, in, nullptr, length);
    }

private:
    ToolsSocketDevice& device_;
};

} // namespace

// The backend of the local server that answers map and unmap: it makes
// RemoteMappings and nothing else (no other code reaches it).
class ToolsSocketDevice::MappingBackend final : public ToolsDeviceBackend {
public:
    explicit MappingBackend(ToolsSocketDevice& device) : device_(device) {}

    std::uint32_t readMsr(std::uint32_t, std::uint64_t&) override { return kErrorNotSupported; }
    std::uint32_t writeMsr(std::uint32_t, std::uint64_t) override { return kErrorNotSupported; }
    std::uint32_t readPort(std::uint16_t, int, std::uint32_t&) override { return kErrorNotSupported; }
    std::uint32_t writePort(std::uint16_t, int, std::uint32_t) override { return kErrorNotSupported; }
    AccessResult readPhysical(std::uint64_t, std::uint8_t*, std::size_t) override { return AccessResult::Failed; }
    AccessResult writePhysical(std::uint64_t, const std::uint8_t*, std::size_t) override {
        return AccessResult::Failed;
    }
    AccessResult readPci(PciFunctionAddress, std::uint16_t, int, std::uint32_t&) override {
        return AccessResult::Failed;
    }
    AccessResult writePci(PciFunctionAddress, std::uint16_t, int, std::uint32_t) override {
        return AccessResult::Failed;
    }
    std::unique_ptr<PhysicalMapping> mapPhysical(std::uint64_t address, std::uint32_t length,
                                                 AccessResult& why) override {
        if (length > kMaxMapping) {
            why = AccessResult::OutOfReach;
            return nullptr;
        }
        auto mapping = std::make_unique<RemoteMapping>(device_, address, length);
        why = mapping->load();
        if (why != AccessResult::Done) return nullptr;
        return mapping;
    }
    bool hasPstateTransition() const override { return false; }
    std::uint32_t pstateTransition(std::uint32_t, std::uint32_t, std::uint32_t&) override {
        return kErrorNotSupported;
    }

private:
    ToolsSocketDevice& device_;
};

std::unique_ptr<ToolsSocketDevice> ToolsSocketDevice::connect(const std::string& path,
                                                              std::function<int()> processor,
                                                              std::uint32_t& osError) {
    const int fd = openConnection(path, osError);
    if (fd < 0) return nullptr;
    return std::unique_ptr<ToolsSocketDevice>(new ToolsSocketDevice(path, std::move(processor), fd));
}

ToolsSocketDevice::ToolsSocketDevice(std::string path, std::function<int()> processor, int fd)
    : path_(std::move(path)), processor_(std::move(processor)), fd_(fd) {
    mappings_ = std::make_unique<ToolsDeviceServer>(std::make_unique<MappingBackend>(*this));
}

ToolsSocketDevice::~ToolsSocketDevice() {
    // Mappings still open are dropped without writing back, as a closed
    // connection drops them on the device itself.
    mappings_.reset();
    disconnect();
}

void ToolsSocketDevice::disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ToolsSocketDevice::control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                                std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) {
    bytesReturned = 0;
    if (code == kMapPhysical || code == kUnmapPhysical) {
        return mappings_->control(code, input, inputSize, output, outputSize, bytesReturned, osError);
    }
    if (inputSize > kMaxFramePayload || (inputSize != 0 && input == nullptr)) {
        osError = kErrorInvalidParameter;
        return false;
    }
    const std::uint32_t capacity = output ? std::min(outputSize, kMaxFramePayload) : 0;
    std::vector<std::uint8_t> reply;
    const std::span<const std::uint8_t> in(static_cast<const std::uint8_t*>(input), inputSize);
    if (!exchange(code, in, capacity, reply, osError) || osError != 0) return false;
    if (!reply.empty()) std::memcpy(output, reply.data(), reply.size());
    bytesReturned = static_cast<std::uint32_t>(reply.size());
    return true;
}

bool ToolsSocketDevice::sendRequest(std::uint32_t code, std::span<const std::uint8_t> input,
                                    std::uint32_t outputCapacity) {
    const int p = processor_ ? processor_() : -1;
    FrameHeader header;
    header.kind = FrameKind::Control;
    // A processor that cannot be named is sent as one that does not exist.
    header.processor = static_cast<std::uint16_t>(p >= 0 && p < 0xFFFF ? p : 0xFFFF);
    header.word = code;
    header.payloadLength = static_cast<std::uint32_t>(input.size());
    header.outputCapacity = outputCapacity;
    // One write: a header alone would wake the service for half a request.
    std::vector<std::uint8_t> frame(kFrameHeaderBytes + input.size());
    std::uint8_t head[kFrameHeaderBytes];
    encodeFrameHeader(header, head);
    std::memcpy(frame.data(), head, sizeof head);
    if (!input.empty()) std::memcpy(frame.data() + kFrameHeaderBytes, input.data(), input.size());
    return sendAll(fd_, frame.data(), frame.size());
}

bool ToolsSocketDevice::exchange(std::uint32_t code, std::span<const std::uint8_t> input,
                                 std::uint32_t outputCapacity, std::vector<std::uint8_t>& output,
                                 std::uint32_t& osError) {
    std::lock_guard lock(io_);
    if (input.size() > kMaxFramePayload || outputCapacity > kMaxFramePayload) {
        osError = kErrorInvalidParameter;
        return false;
    }
    if (fd_ < 0) fd_ = openConnection(path_, osError);
    if (fd_ < 0) return false;
    if (!sendRequest(code, input, outputCapacity)) {
        // The service was restarted, or dropped this connection while it lay idle:
        // a request that could not be sent was not served, so it is sent once more.
        disconnect();
        fd_ = openConnection(path_, osError);
        if (fd_ < 0) return false;
        if (!sendRequest(code, input, outputCapacity)) {
            disconnect();
            osError = kErrorGenFailure;
            return false;
        }
    }
    FrameHeader reply;
    if (!receiveReply(fd_, FrameKind::ControlReply, outputCapacity, reply, output)) {
        // Whatever came, the stream is out of step now.
        disconnect();
        osError = kErrorGenFailure;
        return false;
    }
    osError = reply.word;
    if (osError != 0) output.clear();
    return true;
}

} // namespace kestrune::platform
