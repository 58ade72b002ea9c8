// The tools device's server, which a privileged service will put behind a
// socket: any sequence of requests (code, input bytes, output capacity) is
// answered within the capacity, or refused with nothing returned, over a small
// simulated machine.
//
// An input is a sequence of records: a code selector (1 byte: 0-13 the control
// codes, else an unknown code), the output capacity (2 bytes, little-endian),
// the input length (2 bytes) and that many input bytes.

#include "platform/ToolsDeviceServer.h"
#include "sim/hardware/SimHardware.h"
#include "sim/hardware/SimToolsBackend.h"
#include "sim/machine/MachineFile.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace kestrune;

constexpr std::uint32_t kCodes[] = {0xFFF02804, 0xFFF02808, 0xFFF02814, 0xFFF02818, 0xFFF0281C,
                                    0xFFF02820, 0xFFF02824, 0xFFF0282C, 0xFFF02830, 0xFFF0285C,
                                    0xFFF02890, 0xFFF02894, 0xFFF028A4, 0xFFF028A8};
constexpr std::uint32_t kSearchMemory = 0xFFF02824;
constexpr std::size_t kMaxRequests = 32;
// The search range is cut to this in the harness: the server reads up to 4 GiB
// for one request by design, which would only make the fuzzer slow.
constexpr std::uint32_t kMaxSearchRange = 0x40000;

const sim::MachineDescription& machine() {
    static const sim::MachineDescription m = sim::parseMachine(R"({
      "cpu": {"family": "0x0F", "brand": "Fuzz"},
      "nodes": [{"cores": 2}],
      "processors": [{"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0}],
      "ports": {"0x80": "0x12"},
      "memory": [{"address": "0xE0000", "hex": "52534420505452200000"}]})",
                                                               "fuzz.json");
    return m;
}

std::uint32_t little(const std::uint8_t* p, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t{p[i]} << (8 * i);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::MachineDescription description = machine();
    sim::SimHardware hardware(description);
    platform::ToolsDeviceServer server(std::make_unique<sim::SimToolsBackend>(
        hardware, [] { return 1; }, [] { return platform::AffinityMask{2}; }));
    std::size_t at = 0;
    for (std::size_t n = 0; n < kMaxRequests && size - at >= 5; ++n) {
        const std::uint8_t selector = data[at];
        const std::uint32_t code = selector < 14 ? kCodes[selector] : 0xFFF02800u + selector;
        const std::uint32_t capacity = little(data + at + 1, 2);
        const std::size_t length = std::min<std::size_t>(little(data + at + 3, 2), size - at - 5);
        std::vector<std::uint8_t> input(data + at + 5, data + at + 5 + length);
        at += 5 + length;
        if (code == kSearchMemory && input.size() >= 20 && little(input.data() + 16, 4) > kMaxSearchRange) {
            for (std::size_t i = 0; i < 4; ++i) input[16 + i] = static_cast<std::uint8_t>(kMaxSearchRange >> (8 * i));
        }

        const auto reply = server.serve({code, input, capacity});
        if (reply.osError != 0 && !reply.output.empty()) std::abort();
        if (reply.osError == 0 && (reply.output.empty() || reply.output.size() > capacity)) std::abort();
        if (server.openMappings() > platform::ToolsDeviceServer::kMaxOpenMappings) std::abort();
    }
    return 0;
}
