#include "platform/ToolsDeviceServer.h"

#include <algorithm>
#include <cstring>

namespace kestrune::platform {

namespace {

// The device's reading of the request layouts: where each field lies and how
// wide it is. Fields are little-endian and packed.
struct Field {
    std::size_t at;
    std::size_t width;
};

// Every layout below lies inside its request; these guard the reads regardless.
std::uint64_t take(const std::vector<std::uint8_t>& b, Field f) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < f.width && i < 8 && f.at + i < b.size(); ++i) {
        v |= std::uint64_t{b[f.at + i]} << (8 * i);
    }
    return v;
}

void give(std::vector<std::uint8_t>& b, Field f, std::uint64_t v) {
    for (std::size_t i = 0; i < f.width && i < 8 && f.at + i < b.size(); ++i) {
        b[f.at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

constexpr bool fits(Field f, std::size_t bytes) {
    return f.width <= 8 && f.at + f.width <= bytes;
}

constexpr std::uint32_t kReadMsr = 0xFFF02804;
constexpr std::uint32_t kWriteMsr = 0xFFF02808;
constexpr std::uint32_t kReadPort = 0xFFF02814;
constexpr std::uint32_t kWritePort = 0xFFF02818;
constexpr std::uint32_t kReadMemory = 0xFFF0281C;
constexpr std::uint32_t kWriteMemory = 0xFFF02820;
constexpr std::uint32_t kSearchMemory = 0xFFF02824;
constexpr std::uint32_t kReadPci = 0xFFF0282C;
constexpr std::uint32_t kWritePci = 0xFFF02830;
constexpr std::uint32_t kPstateTransition = 0xFFF0285C;
constexpr std::uint32_t kReadPciExt = 0xFFF02890;
constexpr std::uint32_t kWritePciExt = 0xFFF02894;
constexpr std::uint32_t kMapPhysical = 0xFFF028A4;
constexpr std::uint32_t kUnmapPhysical = 0xFFF028A8;

namespace msrRequest {
constexpr std::size_t kBytes = 20;
constexpr Field kIndex{0, 4}, kValueLow{4, 4}, kValueHigh{8, 4};
// Bytes 12-19 carry two auxiliary words the device gives no meaning.
static_assert(fits(kValueHigh, kBytes));
} // namespace msrRequest

namespace portRequest {
constexpr std::size_t kBytes = 8;
constexpr Field kPort{0, 2}, kWidth{2, 2}, kValue{4, 4};
static_assert(fits(kValue, kBytes));
} // namespace portRequest

namespace memoryRequest {
constexpr std::size_t kBytes = 268;
constexpr Field kAddressLow{0, 4}, kAddressHigh{4, 4}, kCount{8, 2}, kStatus{10, 2};
constexpr std::size_t kDataAt = 12;
constexpr std::uint64_t kMaxCount = 256;
static_assert(kDataAt + kMaxCount <= kBytes);
} // namespace memoryRequest

namespace searchRequest {
constexpr std::size_t kBytes = 8482;
constexpr Field kStartLow{0, 4}, kStartHigh{4, 4}, kFoundLow{8, 4}, kFoundHigh{12, 4}, kRange{16, 4}, kStep{20, 4},
    kPatternLength{24, 4}, kReturnCount{28, 4}, kStatus{32, 2};
constexpr std::size_t kPatternAt = 34;
constexpr std::size_t kReturnAt = 290;
constexpr std::uint64_t kMaxPattern = 256;
constexpr std::uint64_t kMaxReturn = 8192;
static_assert(fits(kStatus, kPatternAt) && kPatternAt + kMaxPattern <= kReturnAt && kReturnAt + kMaxReturn <= kBytes);
} // namespace searchRequest

// PCI configuration requests: the legacy one has no segment (segment 0) and a
// space of 256 bytes, the extended one a segment and 4096 bytes.
struct PciLayout {
    std::size_t bytes;
    Field segment, bus, device, function, width, reg, status, value;
    std::uint64_t space;
};
constexpr PciLayout kPciRequest{.bytes = 10, .segment = {0, 0}, .bus = {0, 1}, .device = {1, 1},
                                .function = {2, 1}, .width = {3, 1}, .reg = {4, 1}, .status = {5, 1},
                                .value = {6, 4}, .space = 256};
constexpr PciLayout kPciExtRequest{.bytes = 12, .segment = {0, 1}, .bus = {1, 1}, .device = {2, 1},
                                   .function = {3, 1}, .width = {4, 1}, .reg = {6, 2}, .status = {5, 1},
                                   .value = {8, 4}, .space = 4096};
static_assert(fits(kPciRequest.value, kPciRequest.bytes) && fits(kPciExtRequest.value, kPciExtRequest.bytes));

namespace mapRequest {
constexpr std::size_t kBytes = 33;
constexpr Field kAddressLow{0, 4}, kAddressHigh{4, 4}, kLength{8, 4}, kStatus{12, 2}, kReserved{14, 2},
    kHandle{16, 8}, kMapped{24, 8};
// Byte 32, the cache flag, is left to the backend's memory: /dev/mem and
// simulated memory decide caching themselves.
static_assert(fits(kMapped, kBytes));
} // namespace mapRequest

namespace transitionRequest {
constexpr std::size_t kBytes = 8;
constexpr Field kWord0{0, 4}, kWord1{4, 4};
static_assert(fits(kWord1, kBytes));
} // namespace transitionRequest

std::size_t requestBytes(std::uint32_t code) {
    switch (code) {
    case kReadMsr:
    case kWriteMsr: return msrRequest::kBytes;
    case kReadPort:
    case kWritePort: return portRequest::kBytes;
    case kReadMemory:
    case kWriteMemory:
    case ToolsDeviceServer::kReadMapped:
    case ToolsDeviceServer::kWriteMapped: return memoryRequest::kBytes;
    case kSearchMemory: return searchRequest::kBytes;
    case kReadPci:
    case kWritePci: return kPciRequest.bytes;
    case kReadPciExt:
    case kWritePciExt: return kPciExtRequest.bytes;
    case kMapPhysical:
    case kUnmapPhysical: return mapRequest::kBytes;
    default: return 0;
    }
}

bool validWidth(std::uint64_t width) {
    return width == 1 || width == 2 || width == 4;
}

std::uint32_t lowBytes(std::uint64_t value, std::uint64_t width) {
    return width >= 4 ? static_cast<std::uint32_t>(value)
                      : static_cast<std::uint32_t>(value & ((std::uint64_t{1} << (8 * width)) - 1));
}

std::uint16_t statusOf(AccessResult result) {
    switch (result) {
    case AccessResult::Done: return 0;
    case AccessResult::NoFunction: return ToolsDeviceServer::kStatusNoFunction;
    case AccessResult::OutOfReach: return ToolsDeviceServer::kStatusBadRequest;
    case AccessResult::Failed: break;
    }
    return ToolsDeviceServer::kStatusFailed;
}

ToolsDeviceServer::Reply failed(std::uint32_t osError) {
    return {osError, {}};
}

} // namespace

ToolsDeviceServer::ToolsDeviceServer(std::unique_ptr<ToolsDeviceBackend> backend) : backend_(std::move(backend)) {}

ToolsDeviceServer::~ToolsDeviceServer() = default;

std::size_t ToolsDeviceServer::openMappings() const {
    std::lock_guard lock(mutex_);
    return mappings_.size();
}

bool ToolsDeviceServer::control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                                std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) {
    bytesReturned = 0;
    Request request;
    request.code = code;
    if (input) request.input = {static_cast<const std::uint8_t*>(input), inputSize};
    request.outputCapacity = output ? outputSize : 0;
    // The request is read whole before the answer is written: input and output are usually one buffer.
    const Reply reply = serve(request);
    osError = reply.osError;
    if (reply.osError != 0) return false;
    std::memcpy(output, reply.output.data(), reply.output.size());
    bytesReturned = static_cast<std::uint32_t>(reply.output.size());
    return true;
}

ToolsDeviceServer::Reply ToolsDeviceServer::serve(const Request& request) {
    std::lock_guard lock(mutex_);
    if (const std::uint32_t refused = backend_->admit(request.code); refused != 0) return failed(refused);
    if (request.code == kPstateTransition) return transition(request);

    const std::size_t size = requestBytes(request.code);
    if (size == 0) return failed(kErrorInvalidFunction);
    if (request.input.size() < size || request.outputCapacity < size) return failed(kErrorInvalidParameter);
    Reply reply;
    reply.output.assign(request.input.begin(), request.input.begin() + static_cast<std::ptrdiff_t>(size));
    if (const std::uint32_t error = answer(request.code, reply.output); error != 0) return failed(error);
    return reply;
}

ToolsDeviceServer::Reply ToolsDeviceServer::transition(const Request& request) {
    using namespace transitionRequest;
    if (!backend_->hasPstateTransition()) return failed(kErrorNotSupported);
    if (request.input.size() < kBytes || request.outputCapacity < kBytes) return failed(kErrorInvalidParameter);
    const std::vector<std::uint8_t> in(request.input.begin(), request.input.begin() + kBytes);
    std::uint32_t reached = 0;
    const std::uint32_t error = backend_->pstateTransition(static_cast<std::uint32_t>(take(in, kWord0)),
                                                           static_cast<std::uint32_t>(take(in, kWord1)), reached);
    if (error != 0) return failed(error);
    // The answer goes to an output buffer of its own: word 0 is not given back.
    Reply reply;
    reply.output.assign(kBytes, 0);
    give(reply.output, kWord1, reached);
    return reply;
}

std::uint32_t ToolsDeviceServer::answer(std::uint32_t code, Bytes& b) {
    switch (code) {
    case kReadMsr:
    case kWriteMsr: return msr(code, b);
    case kReadPort:
    case kWritePort: return port(code, b);
    case kReadMemory:
    case kWriteMemory:
    case kReadMapped:
    case kWriteMapped: give(b, memoryRequest::kStatus, memory(code, b)); return 0;
    case kSearchMemory: give(b, searchRequest::kStatus, search(b)); return 0;
    case kReadPci:
    case kWritePci:
    case kReadPciExt:
    case kWritePciExt: {
        const PciLayout& l = code == kReadPci || code == kWritePci ? kPciRequest : kPciExtRequest;
        const bool write = code == kWritePci || code == kWritePciExt;
        const auto byte = [&](Field f) { return static_cast<std::uint8_t>(take(b, f)); };
        const PciFunctionAddress where{byte(l.segment), byte(l.bus), byte(l.device), byte(l.function)};
        std::uint32_t value = static_cast<std::uint32_t>(take(b, l.value));
        const std::uint16_t status = pci(write, where, take(b, l.reg), take(b, l.width), l.space, value);
        // A read that did not happen answers 0.
        if (!write) give(b, l.value, status == 0 ? value : 0);
        give(b, l.status, status);
        return 0;
    }
    case kMapPhysical: give(b, mapRequest::kStatus, map(b)); return 0;
    case kUnmapPhysical: give(b, mapRequest::kStatus, unmap(b)); return 0;
    default: return kErrorInvalidFunction;
    }
}

std::uint32_t ToolsDeviceServer::msr(std::uint32_t code, Bytes& b) {
    using namespace msrRequest;
    const auto index = static_cast<std::uint32_t>(take(b, kIndex));
    if (code == kWriteMsr) return backend_->writeMsr(index, take(b, kValueHigh) << 32 | take(b, kValueLow));
    std::uint64_t value = 0;
    if (const std::uint32_t error = backend_->readMsr(index, value); error != 0) return error;
    give(b, kValueLow, value & 0xFFFFFFFFu);
    give(b, kValueHigh, value >> 32);
    return 0;
}

std::uint32_t ToolsDeviceServer::port(std::uint32_t code, Bytes& b) {
    using namespace portRequest;
    const std::uint64_t width = take(b, kWidth);
    if (!validWidth(width)) return kErrorInvalidParameter;
    const auto number = static_cast<std::uint16_t>(take(b, kPort));
    if (code == kWritePort) {
        return backend_->writePort(number, static_cast<int>(width), lowBytes(take(b, kValue), width));
    }
    std::uint32_t value = 0;
    if (const std::uint32_t error = backend_->readPort(number, static_cast<int>(width), value); error != 0) {
        return error;
    }
    give(b, kValue, value);
    return 0;
}

std::uint16_t ToolsDeviceServer::memory(std::uint32_t code, Bytes& b) {
    using namespace memoryRequest;
    const std::uint64_t count = take(b, kCount);
    if (count == 0 || count > kMaxCount) return kStatusBadRequest;
    const std::uint64_t address = take(b, kAddressHigh) << 32 | take(b, kAddressLow);
    std::uint8_t* data = b.data() + kDataAt;
    switch (code) {
    case kReadMemory: return statusOf(backend_->readPhysical(address, data, count));
    case kWriteMemory: return statusOf(backend_->writePhysical(address, data, count));
    case kReadMapped: return statusOf(backend_->readMapped(address, data, count));
    default: return statusOf(backend_->writeMapped(address, data, count));
    }
}

std::uint16_t ToolsDeviceServer::search(Bytes& b) {
    using namespace searchRequest;
    give(b, kFoundLow, 0);
    give(b, kFoundHigh, 0);
    const std::uint64_t patternLength = take(b, kPatternLength);
    const std::uint64_t returnCount = take(b, kReturnCount);
    const std::uint64_t range = take(b, kRange);
    const std::uint64_t step = take(b, kStep);
    if (patternLength > kMaxPattern || returnCount > kMaxReturn) return kStatusBadRequest;
    // An empty pattern or a step of 0 finds nothing rather than everything or forever.
    if (patternLength == 0 || step == 0 || patternLength > range) return kStatusNotFound;
    const std::uint64_t start = take(b, kStartHigh) << 32 | take(b, kStartLow);
    // Offsets from `start` at which the whole pattern still fits in the range.
    const std::uint64_t lastOffset = range - patternLength;
    // The range (at most 4 GiB) is read in slices, each with room for a pattern that
    // begins at its end, so that it never needs a buffer of its size.
    constexpr std::uint64_t kSlice = 64 * 1024;
    std::vector<std::uint8_t> slice(kSlice + patternLength);
    for (std::uint64_t base = 0; base <= lastOffset; base += kSlice) {
        const std::uint64_t end = std::min(lastOffset, base + kSlice - 1);
        std::uint64_t offset = (base + step - 1) / step * step;
        if (offset > end) continue;
        const AccessResult read = backend_->readPhysical(start + base, slice.data(), end - base + patternLength);
        if (read != AccessResult::Done) return statusOf(read);
        for (; offset <= end; offset += step) {
            if (std::memcmp(slice.data() + (offset - base), b.data() + kPatternAt, patternLength) != 0) continue;
            const std::uint64_t found = start + offset;
            if (returnCount != 0) {
                const AccessResult copy = backend_->readPhysical(found, b.data() + kReturnAt, returnCount);
                if (copy != AccessResult::Done) return statusOf(copy);
            }
            give(b, kFoundLow, found & 0xFFFFFFFFu);
            give(b, kFoundHigh, found >> 32);
            return 0;
        }
    }
    return kStatusNotFound;
}

std::uint16_t ToolsDeviceServer::pci(bool write, PciFunctionAddress where, std::uint64_t reg, std::uint64_t width,
                                     std::uint64_t space, std::uint32_t& value) {
    if (!validWidth(width) || reg + width > space) return kStatusBadRequest;
    // PCI has 32 devices of 8 functions on a bus.
    if (where.device > 31 || where.function > 7) return kStatusNoFunction;
    const auto offset = static_cast<std::uint16_t>(reg);
    const int bytes = static_cast<int>(width);
    return statusOf(write ? backend_->writePci(where, offset, bytes, lowBytes(value, width))
                          : backend_->readPci(where, offset, bytes, value));
}

std::uint16_t ToolsDeviceServer::map(Bytes& b) {
    using namespace mapRequest;
    give(b, kReserved, 0);
    give(b, kHandle, 0);
    give(b, kMapped, 0);
    const std::uint64_t length = take(b, kLength);
    if (length == 0) return kStatusBadRequest;
    if (length > kMaxMapping) return kStatusTooLarge;
    if (mappings_.size() >= kMaxOpenMappings) return kStatusFailed;
    const std::uint64_t address = take(b, kAddressHigh) << 32 | take(b, kAddressLow);
    AccessResult why = AccessResult::Failed;
    std::unique_ptr<PhysicalMapping> mapping = backend_->mapPhysical(address, static_cast<std::uint32_t>(length), why);
    if (!mapping) return why == AccessResult::Done ? kStatusFailed : statusOf(why);
    const std::uint64_t handle = nextHandle_++;
    give(b, kHandle, handle);
    give(b, kMapped, mapping->address());
    mappings_.emplace(handle, std::move(mapping));
    return 0;
}

std::uint16_t ToolsDeviceServer::unmap(Bytes& b) {
    give(b, mapRequest::kReserved, 0);
    const auto it = mappings_.find(take(b, mapRequest::kHandle));
    if (it == mappings_.end()) return kStatusUnknownHandle;
    it->second->unmap();
    mappings_.erase(it);
    return 0;
}

} // namespace kestrune::platform
