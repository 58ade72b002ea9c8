#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The device side's reading of the tools device's request layouts: where each
// field of a control code's buffer lies and how wide it is. Fields are
// little-endian and packed. The client (hw/ToolsDriverClient) keeps an encoder
// of its own, so that client and device read the layouts independently and
// each checks the other.
namespace kestrune::platform::deviceLayout {

struct Field {
    std::size_t at;
    std::size_t width;
};

// Every layout below lies inside its request; these guard the reads regardless.
inline std::uint64_t take(std::span<const std::uint8_t> b, Field f) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < f.width && i < 8 && f.at + i < b.size(); ++i) {
        v |= std::uint64_t{b[f.at + i]} << (8 * i);
    }
    return v;
}

inline void give(std::span<std::uint8_t> b, Field f, std::uint64_t v) {
    for (std::size_t i = 0; i < f.width && i < 8 && f.at + i < b.size(); ++i) {
        b[f.at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

constexpr bool fits(Field f, std::size_t bytes) {
    return f.width <= 8 && f.at + f.width <= bytes;
}

inline constexpr std::uint32_t kReadMsr = 0xFFF02804;
inline constexpr std::uint32_t kWriteMsr = 0xFFF02808;
inline constexpr std::uint32_t kReadPort = 0xFFF02814;
inline constexpr std::uint32_t kWritePort = 0xFFF02818;
inline constexpr std::uint32_t kReadMemory = 0xFFF0281C;
inline constexpr std::uint32_t kWriteMemory = 0xFFF02820;
inline constexpr std::uint32_t kSearchMemory = 0xFFF02824;
inline constexpr std::uint32_t kReadPci = 0xFFF0282C;
inline constexpr std::uint32_t kWritePci = 0xFFF02830;
inline constexpr std::uint32_t kPstateTransition = 0xFFF0285C;
inline constexpr std::uint32_t kReadPciExt = 0xFFF02890;
inline constexpr std::uint32_t kWritePciExt = 0xFFF02894;
inline constexpr std::uint32_t kMapPhysical = 0xFFF028A4;
inline constexpr std::uint32_t kUnmapPhysical = 0xFFF028A8;
// The device's own two, beside the driver's: memory-mapped registers read or
// written through a mapping made for that request alone, in the physical
// memory request's layout.
inline constexpr std::uint32_t kReadMapped = 0xFFF02C04;
inline constexpr std::uint32_t kWriteMapped = 0xFFF02C08;

namespace msrRequest {
inline constexpr std::size_t kBytes = 20;
inline constexpr Field kIndex{0, 4}, kValueLow{4, 4}, kValueHigh{8, 4};
// Bytes 12-19 carry two auxiliary words the device gives no meaning.
static_assert(fits(kValueHigh, kBytes));
} // namespace msrRequest

namespace portRequest {
inline constexpr std::size_t kBytes = 8;
inline constexpr Field kPort{0, 2}, kWidth{2, 2}, kValue{4, 4};
static_assert(fits(kValue, kBytes));
} // namespace portRequest

// Physical memory, and the mapped registers: address, count 1 to 256, status, data.
namespace memoryRequest {
inline constexpr std::size_t kBytes = 268;
inline constexpr Field kAddressLow{0, 4}, kAddressHigh{4, 4}, kCount{8, 2}, kStatus{10, 2};
inline constexpr std::size_t kDataAt = 12;
inline constexpr std::uint64_t kMaxCount = 256;
static_assert(kDataAt + kMaxCount <= kBytes);
} // namespace memoryRequest

namespace searchRequest {
inline constexpr std::size_t kBytes = 8482;
inline constexpr Field kStartLow{0, 4}, kStartHigh{4, 4}, kFoundLow{8, 4}, kFoundHigh{12, 4}, kRange{16, 4},
    kStep{20, 4}, kPatternLength{24, 4}, kReturnCount{28, 4}, kStatus{32, 2};
inline constexpr std::size_t kPatternAt = 34;
inline constexpr std::size_t kReturnAt = 290;
inline constexpr std::uint64_t kMaxPattern = 256;
inline constexpr std::uint64_t kMaxReturn = 8192;
static_assert(fits(kStatus, kPatternAt) && kPatternAt + kMaxPattern <= kReturnAt && kReturnAt + kMaxReturn <= kBytes);
} // namespace searchRequest

// PCI configuration requests: the legacy one has no segment (segment 0) and a
// space of 256 bytes, the extended one a segment and 4096 bytes.
struct PciLayout {
    std::size_t bytes;
    Field segment, bus, device, function, width, reg, status, value;
    std::uint64_t space;
};
inline constexpr PciLayout kPciRequest{.bytes = 10, .segment = {0, 0}, .bus = {0, 1}, .device = {1, 1},
                                       .function = {2, 1}, .width = {3, 1}, .reg = {4, 1}, .status = {5, 1},
                                       .value = {6, 4}, .space = 256};
inline constexpr PciLayout kPciExtRequest{.bytes = 12, .segment = {0, 1}, .bus = {1, 1}, .device = {2, 1},
                                          .function = {3, 1}, .width = {4, 1}, .reg = {6, 2}, .status = {5, 1},
                                          .value = {8, 4}, .space = 4096};
static_assert(fits(kPciRequest.value, kPciRequest.bytes) && fits(kPciExtRequest.value, kPciExtRequest.bytes));

namespace mapRequest {
inline constexpr std::size_t kBytes = 33;
inline constexpr Field kAddressLow{0, 4}, kAddressHigh{4, 4}, kLength{8, 4}, kStatus{12, 2}, kReserved{14, 2},
    kHandle{16, 8}, kMapped{24, 8};
// Byte 32, the cache flag, is left to the backend's memory: /dev/mem and
// simulated memory decide caching themselves.
static_assert(fits(kMapped, kBytes));
} // namespace mapRequest

namespace transitionRequest {
inline constexpr std::size_t kBytes = 8;
inline constexpr Field kWord0{0, 4}, kWord1{4, 4};
static_assert(fits(kWord1, kBytes));
} // namespace transitionRequest

// The bytes a request of `code` has (input and output alike); 0 for a code
// whose buffer is not read here (unknown, or the P-state transition's).
constexpr std::size_t requestBytes(std::uint32_t code) {
    switch (code) {
    case kReadMsr:
    case kWriteMsr: return msrRequest::kBytes;
    case kReadPort:
    case kWritePort: return portRequest::kBytes;
    case kReadMemory:
    case kWriteMemory:
    case kReadMapped:
    case kWriteMapped: return memoryRequest::kBytes;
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

} // namespace kestrune::platform::deviceLayout
