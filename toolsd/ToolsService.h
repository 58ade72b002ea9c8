#pragma once

#include "platform/ToolsDeviceBackend.h"
#include "toolsd/RequestContext.h"
#include "toolsd/ServicePolicy.h"
#include "toolsd/UserLimits.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune::toolsd {

class ServiceSession;

struct ServiceOptions {
    // Members of this group may connect (checked on the peer's credentials,
    // beside the socket's own permissions), and root.
    gid_t group = 0;
    // How long a connection may hold a frame it has not finished sending, or a
    // reply it does not read.
    std::chrono::milliseconds timeout{5000};
    std::size_t maxConnections = 1024;
    // A program holds about four connections per processor.
    std::size_t maxConnectionsPerUser = 256;
    // Each user's requests, over all of its connections (UserLimits).
    double requestsPerSecond = UserLimits::kRequestsPerSecond;
    double requestBurst = UserLimits::kRequestBurst;
    // Answers each greeting: 0 when the hardware can be served, else the OS
    // error the program reports as it would for a missing device.
    std::function<std::uint32_t()> deviceState;
};

// kestrune-toolsd's event loop: the tools device served on a listening Unix
// socket to the members of one group. One thread, nothing that blocks: sockets
// are non-blocking, each connection has its own buffers (at most a frame in
// and a few replies out: a connection's next requests wait until it has read
// its replies), and a connection that stalls in the middle of a frame or does
// not read its replies is closed after `timeout`. A malformed frame ends its
// connection; nothing a client sends ends the service. What one user may have
// of the log and of the service's time is bounded over all of its connections
// (UserLimits): past its rate its connections wait.
//
// Every connection gets its own tools device server over a PolicedBackend in
// front of `hardware`, which all connections share, one request at a time.
class ToolsService {
public:
    // Takes `listenFd`, a listening Unix stream socket.
    ToolsService(int listenFd, platform::ToolsDeviceBackend& hardware, const ServicePolicy& policy,
                 RequestContext& context, ServiceOptions options, ServiceLog log);
    ~ToolsService();
    ToolsService(const ToolsService&) = delete;
    ToolsService& operator=(const ToolsService&) = delete;

    // Serves until stop(); false when the loop could not be set up or failed.
    bool run();
    // Ends run() soon; from any thread, or from a signal handler.
    void stop();

    std::size_t connectionCount() const { return connectionCount_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;

    void acceptAll();
    void handle(int fd, std::uint32_t events);
    void process(Connection& c);
    bool flush(Connection& c);
    void watch(Connection& c);
    void close(int fd, const std::string& why);
    void expire();
    void resumeWaiting();
    int waitMilliseconds() const;
    std::optional<std::string> refusal(int fd, uid_t& uid, std::string& peer) const;

    int listenFd_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    platform::ToolsDeviceBackend& hardware_;
    const ServicePolicy& policy_;
    RequestContext& context_;
    ServiceOptions options_;
    ServiceLog log_;
    std::map<int, std::unique_ptr<Connection>> connections_;  // by socket
    std::map<uid_t, std::size_t> perUser_;
    std::vector<int> ready_;  // connections with whole frames still waiting
    std::set<int> timed_;     // connections with a deadline
    std::set<int> waiting_;   // connections of users past their request rate
    UserLimits limits_;
    std::optional<Clock::time_point> nextLimitsTick_;
    std::atomic<std::size_t> connectionCount_{0};
};

} // namespace kestrune::toolsd
