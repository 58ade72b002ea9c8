#pragma once

#include <functional>
#include <string>

namespace kestrune::toolsd {

// Where the service writes its lines (standard error, which the journal takes
// under systemd): one line per call, without its newline.
using ServiceLog = std::function<void(const std::string& line)>;

// What the request being served names: the processor it is for. The service
// serves one request at a time, so one context is shared by its connections
// and the hardware below them (HostToolsBackend's processor source reads it).
struct RequestContext {
    int processor = -1;
};

} // namespace kestrune::toolsd
