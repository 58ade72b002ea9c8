#pragma once

#include "platform/ToolsDeviceBackend.h"
#include "platform/ToolsDeviceServer.h"
#include "toolsd/RequestContext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::toolsd {

// One connection's conversation, without the socket: frames in, frames out
// (platform/ToolsServiceWire.h). The first frame must be the greeting; every
// request after it is served by the connection's own tools device server over
// `backend`, with the processor it names put in `context` for the hardware.
class ServiceSession {
public:
    enum class Step {
        NeedMore,   // no whole frame at the front of the input
        Served,     // one frame taken off the input, its reply appended to the output
        Malformed,  // the input is not this protocol: the connection ends
    };

    // `deviceState` answers the greeting: 0 when the hardware can be served,
    // else the OS error that tells the program why not.
    ServiceSession(std::unique_ptr<platform::ToolsDeviceBackend> backend, RequestContext& context,
                   std::function<std::uint32_t()> deviceState = {});

    Step serveNext(std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output, std::string& why);

    bool greeted() const { return greeted_; }
    // The greeting was answered with an error: the connection is to end once
    // that answer is sent, and nothing more is served on it.
    bool refused() const { return refused_; }

private:
    platform::ToolsDeviceServer server_;
    RequestContext& context_;
    std::function<std::uint32_t()> deviceState_;
    bool greeted_ = false;
    bool refused_ = false;
};

} // namespace kestrune::toolsd
