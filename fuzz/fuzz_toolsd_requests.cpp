// kestrune-toolsd's reading of a connection: any bytes, arriving in pieces of
// any size, are served frame by frame or end the connection as malformed, and
// every frame served is answered by exactly one well-formed reply within what
// the request could take. Behind the session: the service's policy in front of
// a small simulated machine, as the service has it in front of the real one.
//
// The first byte of an input gives the size of the pieces (1 to 64 bytes); the
// rest is what the client sends.

#include "platform/ProcessorPlacement.h"
#include "platform/ToolsServiceWire.h"
#include "sim/hardware/SimHardware.h"
#include "sim/hardware/SimToolsBackend.h"
#include "sim/machine/MachineFile.h"
#include "toolsd/PolicedBackend.h"
#include "toolsd/ServiceSession.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace kestrune;

constexpr int kMaxFrames = 256;

// Parsed once; each run's hardware takes a copy, since building it takes the raw tables over.
const sim::MachineDescription& machine() {
    static const sim::MachineDescription m = sim::parseMachine(R"({
      "cpu": {"family": "0x0F", "brand": "Fuzz"},
      "nodes": [{"cores": 2}],
      "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0}],
      "memory": [{"address": "0xE0000", "hex": "52534420505452200000"}]})",
                                                               "fuzz.json");
    return m;
}

const toolsd::ServicePolicy& policy() {
    static const toolsd::ServicePolicy p(toolsd::FirmwareAreas({}, {}),
                                         toolsd::EcamWindows({{0xE0000000, 0, 0, 0}}));
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    sim::MachineDescription description = machine();
    sim::SimHardware hardware(description);
    toolsd::RequestContext context;
    sim::SimToolsBackend backend(
        hardware, [&context] { return context.processor; },
        [&context] {
            return context.processor >= 0 && context.processor < platform::kMaxProcessors
                       ? platform::AffinityMask{1} << context.processor
                       : platform::AffinityMask{0};
        });
    toolsd::ServiceSession session(
        std::make_unique<toolsd::PolicedBackend>(backend, policy(), context, [](const std::string&) {}, "fuzz"),
        context);

    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    int frames = 0;
    for (std::size_t at = 1; at < size && frames < kMaxFrames;) {
        const std::size_t n = std::min(piece, size - at);
        in.insert(in.end(), data + at, data + at + n);
        at += n;
        for (;;) {
            platform::FrameHeader request;
            std::string why;
            const platform::FrameRead read = platform::readFrame(in, request, why);
            const bool greeted = session.greeted();
            const std::size_t inBefore = in.size();
            const std::size_t outBefore = out.size();
            const toolsd::ServiceSession::Step step = session.serveNext(in, out, why);
            if (step == toolsd::ServiceSession::Step::Malformed) return 0;  // the connection ends here
            if (step == toolsd::ServiceSession::Step::NeedMore) {
                if (read == platform::FrameRead::Complete || out.size() != outBefore) std::abort();
                break;
            }
            // Served: one whole request taken, one reply given.
            if (read != platform::FrameRead::Complete) std::abort();
            if (inBefore - in.size() != platform::kFrameHeaderBytes + request.payloadLength) std::abort();
            if (request.kind == platform::FrameKind::Control && !greeted) std::abort();
            platform::FrameHeader reply;
            const std::span<const std::uint8_t> given(out.data() + outBefore, out.size() - outBefore);
            if (platform::readFrame(given, reply, why) != platform::FrameRead::Complete) std::abort();
            if (given.size() != platform::kFrameHeaderBytes + reply.payloadLength) std::abort();
            const bool hello = request.kind == platform::FrameKind::Hello;
            const platform::FrameKind due = hello ? platform::FrameKind::HelloReply : platform::FrameKind::ControlReply;
            if (reply.kind != due) std::abort();
            if (reply.payloadLength > request.outputCapacity) std::abort();
            if (reply.word != 0 && reply.payloadLength != 0) std::abort();
            out.clear();
            if (++frames >= kMaxFrames) break;
        }
    }
    return 0;
}
