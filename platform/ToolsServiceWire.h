#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestrune::platform {

// The tools device over a Unix stream socket, between the program (as an
// ordinary user) and kestrune-toolsd, which runs the device's server with the
// hardware behind it (docs/tools-service.md). Every message is a frame: a
// 16-byte header, then `payloadLength` bytes. All fields are little-endian.
//
//   offset  width  request                         reply
//   0       1      version (kWireVersion)          the same
//   1       1      kind: Hello or Control           HelloReply or ControlReply
//   2       2      processor the request is for    0
//   4       4      control code (0 for Hello)      OS error, 0 when served
//   8       4      input bytes that follow         output bytes that follow
//   12      4      output capacity                 0
//
// A connection starts with Hello and its HelloReply (an OS error there: the
// service will not serve this peer); then each Control frame is answered by one
// ControlReply, in order. A frame the reader cannot take ends the connection.
inline constexpr const char* kToolsServiceSocket = "/run/kestrune/toolsd.sock";
inline constexpr std::uint8_t kWireVersion = 1;
inline constexpr std::size_t kFrameHeaderBytes = 16;
// Bound of a frame's payload and of the output capacity a request may ask for;
// the largest control buffer (the memory search) is 8482 bytes.
inline constexpr std::uint32_t kMaxFramePayload = 16384;
inline constexpr std::size_t kMaxFrameBytes = kFrameHeaderBytes + kMaxFramePayload;

enum class FrameKind : std::uint8_t {
    Hello = 1,
    Control = 2,
    HelloReply = 0x81,
    ControlReply = 0x82,
};

struct FrameHeader {
    FrameKind kind = FrameKind::Hello;
    std::uint16_t processor = 0;
    std::uint32_t word = 0;  // the control code of a request, the OS error of a reply
    std::uint32_t payloadLength = 0;
    std::uint32_t outputCapacity = 0;
};

void encodeFrameHeader(const FrameHeader& header, std::uint8_t (&out)[kFrameHeaderBytes]);

enum class FrameRead {
    Incomplete,  // not a whole frame yet (`header` is filled once the header is whole)
    Complete,    // `header`, and the payload right after it
    Malformed,   // not a frame of this version: `why` says what
};

// Reads the frame at the start of `bytes`. A header is judged as soon as it is
// whole, so that an oversized or foreign frame is refused before its payload.
// Only the fields are checked; which kinds a side accepts is its own business.
FrameRead readFrame(std::span<const std::uint8_t> bytes, FrameHeader& header, std::string& why);

} // namespace kestrune::platform
