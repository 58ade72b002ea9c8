#include "platform/ToolsServiceWire.h"

namespace kestrune::platform {

namespace {

std::uint32_t get(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
    return v;
}

void put(std::uint8_t* b, std::size_t at, std::size_t width, std::uint32_t v) {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool knownKind(std::uint8_t kind) {
    switch (static_cast<FrameKind>(kind)) {
    case FrameKind::Hello:
    case FrameKind::Control:
    case FrameKind::HelloReply:
    case FrameKind::ControlReply: return true;
    }
    return false;
}

} // namespace

void encodeFrameHeader(const FrameHeader& header, std::uint8_t (&out)[kFrameHeaderBytes]) {
    put(out, 0, 1, kWireVersion);
    put(out, 1, 1, static_cast<std::uint8_t>(header.kind));
    put(out, 2, 2, header.processor);
    put(out, 4, 4, header.word);
    put(out, 8, 4, header.payloadLength);
    put(out, 12, 4, header.outputCapacity);
}

FrameRead readFrame(std::span<const std::uint8_t> bytes, FrameHeader& header, std::string& why) {
    if (bytes.size() < kFrameHeaderBytes) return FrameRead::Incomplete;
    if (const std::uint32_t version = get(bytes, 0, 1); version != kWireVersion) {
        why = "version " + std::to_string(version);
        return FrameRead::Malformed;
    }
    const std::uint32_t kind = get(bytes, 1, 1);
    if (!knownKind(static_cast<std::uint8_t>(kind))) {
        why = "kind " + std::to_string(kind);
        return FrameRead::Malformed;
    }
    FrameHeader h;
    h.kind = static_cast<FrameKind>(kind);
    h.processor = static_cast<std::uint16_t>(get(bytes, 2, 2));
    h.word = get(bytes, 4, 4);
    h.payloadLength = get(bytes, 8, 4);
    h.outputCapacity = get(bytes, 12, 4);
    if (h.payloadLength > kMaxFramePayload) {
        why = "payload of " + std::to_string(h.payloadLength) + " bytes";
        return FrameRead::Malformed;
    }
    if (h.outputCapacity > kMaxFramePayload) {
        why = "output capacity of " + std::to_string(h.outputCapacity) + " bytes";
        return FrameRead::Malformed;
    }
    header = h;
    return bytes.size() < kFrameHeaderBytes + h.payloadLength ? FrameRead::Incomplete : FrameRead::Complete;
}

} // namespace kestrune::platform
