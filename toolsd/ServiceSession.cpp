#include "toolsd/ServiceSession.h"

#include "platform/ToolsDevice.h"
#include "platform/ToolsServiceWire.h"

namespace kestrune::toolsd {

namespace {

using platform::FrameHeader;
using platform::FrameKind;

void appendFrame(std::vector<std::uint8_t>& output, FrameKind kind, std::uint32_t word,
                 const std::vector<std::uint8_t>& payload) {
    FrameHeader h;
    h.kind = kind;
    h.word = word;
    h.payloadLength = static_cast<std::uint32_t>(payload.size());
    std::uint8_t head[platform::kFrameHeaderBytes];
    platform::encodeFrameHeader(h, head);
    output.insert(output.end(), head, head + sizeof head);
    output.insert(output.end(), payload.begin(), payload.end());
}

} // namespace

ServiceSession::ServiceSession(std::unique_ptr<platform::ToolsDeviceBackend> backend, RequestContext& context,
                               std::function<std::uint32_t()> deviceState)
    : server_(std::move(backend)), context_(context), deviceState_(std::move(deviceState)) {}

ServiceSession::Step ServiceSession::serveNext(std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output,
                                               std::string& why) {
    FrameHeader h;
    switch (platform::readFrame(input, h, why)) {
    case platform::FrameRead::Incomplete: return Step::NeedMore;
    case platform::FrameRead::Malformed: return Step::Malformed;
    case platform::FrameRead::Complete: break;
    }
    const auto payload = std::span<const std::uint8_t>(input).subspan(platform::kFrameHeaderBytes, h.payloadLength);
    if (h.kind == FrameKind::Hello) {
        if (greeted_) {
            why = "a second greeting";
            return Step::Malformed;
        }
        if (h.payloadLength != 0) {
            why = "a greeting with a payload";
            return Step::Malformed;
        }
        greeted_ = true;
        const std::uint32_t state = deviceState_ ? deviceState_() : 0;
        refused_ = state != 0;
        appendFrame(output, FrameKind::HelloReply, state, {});
    } else if (h.kind != FrameKind::Control) {
        why = "a reply where a request belongs";
        return Step::Malformed;
    } else if (!greeted_) {
        why = "a request before the greeting";
        return Step::Malformed;
    } else if (refused_) {
        why = "a request after a refused greeting";
        return Step::Malformed;
    } else {
        context_.processor = h.processor;
        platform::ToolsDeviceServer::Reply reply = server_.serve({h.word, payload, h.outputCapacity});
        if (reply.output.size() > h.outputCapacity) reply = {platform::kErrorInvalidParameter, {}};
        appendFrame(output, FrameKind::ControlReply, reply.osError, reply.output);
    }
    const auto taken = static_cast<std::ptrdiff_t>(platform::kFrameHeaderBytes + h.payloadLength);
    input.erase(input.begin(), input.begin() + taken);
    return Step::Served;
}

} // namespace kestrune::toolsd
