#include "platform/ToolsDeviceServer.h"

#include "platform/ToolsDeviceLayouts.h"

#include <algorithm>
#include <cstring>

namespace kestrune::platform {

namespace {

using namespace deviceLayout;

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
