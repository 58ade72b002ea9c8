#include "sim/hardware/SimToolsDevice.h"

#include "sim/hardware/SimHardware.h"
#include "sim/os/SimPlatform.h"

#include <algorithm>
#include <cstring>

namespace kestrune::sim {

namespace {

using platform::kErrorGenFailure;
using platform::kErrorInvalidFunction;
using platform::kErrorInvalidParameter;

// The device's reading of the request layouts: where each field lies and how
// wide it is. Fields are little-endian and packed.
struct Field {
    std::size_t at;
    std::size_t width;
};

std::uint64_t take(const std::vector<std::uint8_t>& b, Field f) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < f.width; ++i) v |= std::uint64_t{b[f.at + i]} << (8 * i);
    return v;
}

void give(std::vector<std::uint8_t>& b, Field f, std::uint64_t v) {
    for (std::size_t i = 0; i < f.width; ++i) b[f.at + i] = static_cast<std::uint8_t>(v >> (8 * i));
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
// Bytes 12-19 carry two auxiliary words this device gives no meaning.
} // namespace msrRequest

namespace portRequest {
constexpr std::size_t kBytes = 8;
constexpr Field kPort{0, 2}, kWidth{2, 2}, kValue{4, 4};
} // namespace portRequest

namespace memoryRequest {
constexpr std::size_t kBytes = 268;
constexpr Field kAddressLow{0, 4}, kAddressHigh{4, 4}, kCount{8, 2}, kStatus{10, 2};
constexpr std::size_t kDataAt = 12;
constexpr std::uint64_t kMaxCount = 256;
} // namespace memoryRequest

namespace searchRequest {
constexpr std::size_t kBytes = 8482;
constexpr Field kStartLow{0, 4}, kStartHigh{4, 4}, kFoundLow{8, 4}, kFoundHigh{12, 4}, kRange{16, 4}, kStep{20, 4},
    kPatternLength{24, 4}, kReturnCount{28, 4}, kStatus{32, 2};
constexpr std::size_t kPatternAt = 34;
constexpr std::size_t kReturnAt = 290;
constexpr std::uint64_t kMaxPattern = 256;
constexpr std::uint64_t kMaxReturn = 8192;
} // namespace searchRequest

namespace pciRequest {
constexpr std::size_t kBytes = 10;
constexpr Field kBus{0, 1}, kDevice{1, 1}, kFunction{2, 1}, kWidth{3, 1}, kRegister{4, 1}, kStatus{5, 1},
    kValue{6, 4};
constexpr std::uint64_t kSpace = 256;
} // namespace pciRequest

namespace pciExtRequest {
constexpr std::size_t kBytes = 12;
constexpr Field kSegment{0, 1}, kBus{1, 1}, kDevice{2, 1}, kFunction{3, 1}, kWidth{4, 1}, kStatus{5, 1},
    kRegister{6, 2}, kValue{8, 4};
constexpr std::uint64_t kSpace = 4096;
} // namespace pciExtRequest

namespace mapRequest {
constexpr std::size_t kBytes = 33;
constexpr Field kAddressLow{0, 4}, kAddressHigh{4, 4}, kLength{8, 4}, kStatus{12, 2}, kReserved{14, 2},
    kHandle{16, 8}, kMapped{24, 8};
// Byte 32, the cache flag, changes nothing here: simulated memory has no cache.
} // namespace mapRequest

namespace transitionRequest {
constexpr std::size_t kBytes = 8;
constexpr Field kWord0{0, 4}, kWord1{4, 4};
} // namespace transitionRequest

std::size_t requestBytes(std::uint32_t code) {
    switch (code) {
    case kReadMsr:
    case kWriteMsr: return msrRequest::kBytes;
    case kReadPort:
    case kWritePort: return portRequest::kBytes;
    case kReadMemory:
    case kWriteMemory: return memoryRequest::kBytes;
    case kSearchMemory: return searchRequest::kBytes;
    case kReadPci:
    case kWritePci: return pciRequest::kBytes;
    case kReadPciExt:
    case kWritePciExt: return pciExtRequest::kBytes;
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

bool fail(std::uint32_t& osError, std::uint32_t error) {
    osError = error;
    return false;
}

} // namespace

SimToolsDevice::SimToolsDevice(SimPlatform& platform, SimHardware& hardware)
    : platform_(platform), hardware_(hardware) {}

SimToolsDevice::~SimToolsDevice() = default;

std::size_t SimToolsDevice::openMappings() const {
    std::lock_guard lock(mutex_);
    return mappings_.size();
}

bool SimToolsDevice::control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                             std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) {
    bytesReturned = 0;
    osError = 0;
    const int processor = platform_.currentProcessor();
    hardware_.recordControlCall({code, processor, platform_.threadAffinityMask()});
    if (hardware_.controlCodeFails(code)) return fail(osError, kErrorGenFailure);

    if (code == kPstateTransition) {
        if (!input || !output || inputSize < transitionRequest::kBytes || outputSize < transitionRequest::kBytes) {
            return fail(osError, kErrorInvalidParameter);
        }
        const auto* in = static_cast<const std::uint8_t*>(input);
        const std::vector<std::uint8_t> request(in, in + transitionRequest::kBytes);
        const auto reached =
            hardware_.pstateTransition(processor, static_cast<std::uint32_t>(take(request, transitionRequest::kWord0)),
                                       static_cast<std::uint32_t>(take(request, transitionRequest::kWord1)));
        if (!reached) return fail(osError, kErrorGenFailure);
        std::vector<std::uint8_t> reply(transitionRequest::kBytes, 0);
        give(reply, transitionRequest::kWord1, *reached);
        std::memcpy(output, reply.data(), reply.size());
        bytesReturned = transitionRequest::kBytes;
        return true;
    }

    const std::size_t size = requestBytes(code);
    if (size == 0) return fail(osError, kErrorInvalidFunction);
    if (!input || !output || inputSize < size || outputSize < size) return fail(osError, kErrorInvalidParameter);
    // The request is copied first: input and output are usually one buffer.
    const auto* in = static_cast<const std::uint8_t*>(input);
    std::vector<std::uint8_t> buffer(in, in + size);
    if (!serve(code, buffer, processor, osError)) return false;
    std::memcpy(output, buffer.data(), size);
    bytesReturned = static_cast<std::uint32_t>(size);
    return true;
}

bool SimToolsDevice::serve(std::uint32_t code, std::vector<std::uint8_t>& b, int processor, std::uint32_t& osError) {
    switch (code) {
    case kReadMsr: {
        const auto value = hardware_.readMsr(processor, static_cast<std::uint32_t>(take(b, msrRequest::kIndex)));
        if (!value) return fail(osError, kErrorGenFailure);
        give(b, msrRequest::kValueLow, *value & 0xFFFFFFFFu);
        give(b, msrRequest::kValueHigh, *value >> 32);
        return true;
    }
    case kWriteMsr: {
        const std::uint64_t value = take(b, msrRequest::kValueHigh) << 32 | take(b, msrRequest::kValueLow);
        if (!hardware_.writeMsr(processor, static_cast<std::uint32_t>(take(b, msrRequest::kIndex)), value)) {
            return fail(osError, kErrorGenFailure);
        }
        return true;
    }
    case kReadPort:
    case kWritePort: {
        const std::uint64_t width = take(b, portRequest::kWidth);
        if (!validWidth(width)) return fail(osError, kErrorInvalidParameter);
        const auto port = static_cast<std::uint16_t>(take(b, portRequest::kPort));
        if (code == kReadPort) {
            give(b, portRequest::kValue, hardware_.readPort(port, static_cast<int>(width)));
        } else {
            hardware_.writePort(port, static_cast<int>(width), lowBytes(take(b, portRequest::kValue), width));
        }
        return true;
    }
    case kReadMemory:
    case kWriteMemory: {
        const std::uint64_t count = take(b, memoryRequest::kCount);
        if (count == 0 || count > memoryRequest::kMaxCount) {
            give(b, memoryRequest::kStatus, kStatusBadRequest);
            return true;
        }
        const std::uint64_t address = take(b, memoryRequest::kAddressHigh) << 32 | take(b, memoryRequest::kAddressLow);
        if (code == kReadMemory) {
            hardware_.readPhysical(address, b.data() + memoryRequest::kDataAt, count);
        } else {
            hardware_.writePhysical(address, b.data() + memoryRequest::kDataAt, count);
        }
        give(b, memoryRequest::kStatus, 0);
        return true;
    }
    case kSearchMemory: {
        using namespace searchRequest;
        give(b, kFoundLow, 0);
        give(b, kFoundHigh, 0);
        const std::uint64_t patternLength = take(b, kPatternLength);
        const std::uint64_t returnCount = take(b, kReturnCount);
        if (patternLength > kMaxPattern || returnCount > kMaxReturn) {
            give(b, kStatus, kStatusBadRequest);
            return true;
        }
        const std::uint64_t start = take(b, kStartHigh) << 32 | take(b, kStartLow);
        const auto found =
            hardware_.searchPhysical(start, static_cast<std::uint32_t>(take(b, kRange)),
                                     static_cast<std::uint32_t>(take(b, kStep)), b.data() + kPatternAt, patternLength);
        if (!found) {
            give(b, kStatus, kStatusNotFound);
            return true;
        }
        give(b, kFoundLow, *found & 0xFFFFFFFFu);
        give(b, kFoundHigh, *found >> 32);
        hardware_.readPhysical(*found, b.data() + kReturnAt, returnCount);
        give(b, kStatus, 0);
        return true;
    }
    case kReadPci:
    case kWritePci: {
        using namespace pciRequest;
        const std::uint64_t width = take(b, kWidth);
        const std::uint64_t reg = take(b, kRegister);
        if (!validWidth(width) || reg + width > kSpace) {
            give(b, kStatus, kStatusBadRequest);
            return true;
        }
        const int bus = static_cast<int>(take(b, kBus));
        const int device = static_cast<int>(take(b, kDevice));
        const int function = static_cast<int>(take(b, kFunction));
        bool present = false;
        if (code == kReadPci) {
            const auto value = hardware_.readPci(bus, device, function, static_cast<std::uint16_t>(reg),
                                                 static_cast<int>(width));
            present = value.has_value();
            give(b, kValue, present ? *value : 0);
        } else {
            present = hardware_.writePci(bus, device, function, static_cast<std::uint16_t>(reg),
                                         static_cast<int>(width), lowBytes(take(b, kValue), width));
        }
        give(b, kStatus, present ? 0 : kStatusNoFunction);
        return true;
    }
    case kReadPciExt:
    case kWritePciExt: {
        using namespace pciExtRequest;
        const std::uint64_t width = take(b, kWidth);
        const std::uint64_t reg = take(b, kRegister);
        if (!validWidth(width) || reg + width > kSpace) {
            give(b, kStatus, kStatusBadRequest);
            return true;
        }
        // The machine has one PCI segment.
        const bool segmentZero = take(b, kSegment) == 0;
        const int bus = static_cast<int>(take(b, kBus));
        const int device = static_cast<int>(take(b, kDevice));
        const int function = static_cast<int>(take(b, kFunction));
        bool present = false;
        if (code == kReadPciExt) {
            const auto value = segmentZero ? hardware_.readPci(bus, device, function, static_cast<std::uint16_t>(reg),
                                                               static_cast<int>(width))
                                           : std::nullopt;
            present = value.has_value();
            give(b, kValue, present ? *value : 0);
        } else {
            present = segmentZero && hardware_.writePci(bus, device, function, static_cast<std::uint16_t>(reg),
                                                        static_cast<int>(width), lowBytes(take(b, kValue), width));
        }
        give(b, kStatus, present ? 0 : kStatusNoFunction);
        return true;
    }
    case kMapPhysical:
        give(b, mapRequest::kStatus, map(b));
        return true;
    case kUnmapPhysical:
        give(b, mapRequest::kStatus, unmap(b));
        return true;
    default:
        return fail(osError, kErrorInvalidFunction);
    }
}

std::uint16_t SimToolsDevice::map(std::vector<std::uint8_t>& b) {
    using namespace mapRequest;
    give(b, kReserved, 0);
    give(b, kHandle, 0);
    give(b, kMapped, 0);
    const std::uint64_t length = take(b, kLength);
    if (length == 0) return kStatusBadRequest;
    if (length > kMaxMapping) return kStatusTooLarge;

    Mapping m;
    m.address = take(b, kAddressHigh) << 32 | take(b, kAddressLow);
    m.length = static_cast<std::uint32_t>(length);
    // The mapped address keeps the physical address's alignment within 8 bytes,
    // as a page mapping keeps its offset: a 4-aligned register maps 4-aligned.
    m.lead = static_cast<std::size_t>(m.address & 7);
    m.buffer.reset(new std::uint8_t[m.lead + m.length]());
    hardware_.readPhysical(m.address, m.buffer.get() + m.lead, m.length);
    m.original.assign(m.buffer.get() + m.lead, m.buffer.get() + m.lead + m.length);
    const auto mapped = reinterpret_cast<std::uintptr_t>(m.buffer.get() + m.lead);

    std::lock_guard lock(mutex_);
    const std::uint64_t handle = nextHandle_++;
    mappings_.emplace(handle, std::move(m));
    give(b, kHandle, handle);
    give(b, kMapped, mapped);
    return 0;
}

std::uint16_t SimToolsDevice::unmap(const std::vector<std::uint8_t>& b) {
    Mapping m;
    {
        std::lock_guard lock(mutex_);
        const auto it = mappings_.find(take(b, mapRequest::kHandle));
        if (it == mappings_.end()) return kStatusUnknownHandle;
        m = std::move(it->second);
        mappings_.erase(it);
    }
    // Write back every dword (of physical addresses) in which a byte changed, as
    // a whole, so that a register window sees the value that was stored.
    const std::uint8_t* now = m.buffer.get() + m.lead;
    std::uint64_t i = 0;
    while (i < m.length) {
        const std::uint64_t groupEnd = std::min<std::uint64_t>(m.length, i + (4 - ((m.address + i) & 3)));
        if (std::memcmp(now + i, m.original.data() + i, groupEnd - i) != 0) {
            hardware_.writePhysical(m.address + i, now + i, groupEnd - i);
        }
        i = groupEnd;
    }
    return 0;
}

} // namespace kestrune::sim
