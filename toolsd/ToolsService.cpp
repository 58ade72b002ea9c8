#include "toolsd/ToolsService.h"

#include "platform/ToolsDevice.h"
#include "platform/ToolsServiceWire.h"
#include "toolsd/PolicedBackend.h"
#include "toolsd/ServiceSession.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrune::toolsd {

namespace {

// Frames one connection may have served in a row before the others' turn.
constexpr int kFramesPerTurn = 8;
// What a connection may buffer of its requests: a whole frame and the start of the next.
constexpr std::size_t kInputCap = 2 * platform::kMaxFrameBytes;
constexpr std::size_t kMaxPeerGroups = 65536;

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

struct ToolsService::Connection {
    int fd = -1;
    uid_t uid = 0;
    std::string peer;
    std::unique_ptr<ServiceSession> session;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    std::size_t sent = 0;
    std::optional<Clock::time_point> deadline;
    std::optional<Clock::time_point> waitUntil;  // its user is past its request rate
    std::uint32_t watched = EPOLLIN | EPOLLRDHUP;

    bool replyPending() const { return sent < out.size(); }
};

ToolsService::ToolsService(int listenFd, platform::ToolsDeviceBackend& hardware, const ServicePolicy& policy,
                           RequestContext& context, ServiceOptions options, ServiceLog log)
    : listenFd_(listenFd),
      hardware_(hardware),
      policy_(policy),
      context_(context),
      options_(std::move(options)),
      log_(std::move(log)),
      limits_(log_, options_.requestsPerSecond, options_.requestBurst) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ToolsService::~ToolsService() {
    while (!connections_.empty()) close(connections_.begin()->first, "");
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (epollFd_ >= 0) ::close(epollFd_);
}

void ToolsService::stop() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    }
}

bool ToolsService::run() {
    if (epollFd_ < 0 || wakeFd_ < 0 || listenFd_ < 0) {
        if (log_) log_("cannot wait for events: " + std::string(std::strerror(errno)));
        return false;
    }
    setNonBlocking(listenFd_);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
    ev.data.fd = wakeFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);

    epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(epollFd_, events, 64, waitMilliseconds());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (log_) log_("waiting for events failed: " + std::string(std::strerror(errno)));
            return false;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd_) {
                epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
                return true;
            }
            if (fd == listenFd_) {
                acceptAll();
            } else {
                handle(fd, events[i].events);
            }
        }
        // Connections that had more whole frames than one turn allows.
        std::vector<int> waiting;
        waiting.swap(ready_);
        for (int fd : waiting) {
            if (const auto it = connections_.find(fd); it != connections_.end()) process(*it->second);
        }
        resumeWaiting();
        expire();
        nextLimitsTick_ = limits_.tick(Clock::now());
    }
}

int ToolsService::waitMilliseconds() const {
    if (!ready_.empty()) return 0;
    std::optional<Clock::time_point> soonest = nextLimitsTick_;
    for (int fd : timed_) {
        const auto& deadline = connections_.at(fd)->deadline;
        if (deadline && (!soonest || *deadline < *soonest)) soonest = deadline;
    }
    for (int fd : waiting_) {
        const auto& until = connections_.at(fd)->waitUntil;
        if (until && (!soonest || *until < *soonest)) soonest = until;
    }
    if (!soonest) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*soonest - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
}

std::optional<std::string> ToolsService::refusal(int fd, uid_t& uid, std::string& peer) const {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
        peer = "an unknown peer";
        return "its credentials cannot be read";
    }
    uid = cred.uid;
    peer = "pid " + std::to_string(cred.pid) + " uid " + std::to_string(cred.uid);
    if (cred.uid == 0 || cred.gid == options_.group) return std::nullopt;
    // The groups the peer had when it connected.
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            break;
        }
        if (errno != ERANGE || bytes / sizeof(gid_t) <= groups.size() || bytes / sizeof(gid_t) > kMaxPeerGroups) {
            return "its groups cannot be read";
        }
        groups.resize(bytes / sizeof(gid_t));
    }
    if (std::find(groups.begin(), groups.end(), options_.group) != groups.end()) return std::nullopt;
    return "not a member of group " + std::to_string(options_.group);
}

void ToolsService::acceptAll() {
    // A bounded number at a time, so that a burst of connections does not starve the others.
    for (int i = 0; i < 64; ++i) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK && log_) {
                log_("cannot accept a connection: " + std::string(std::strerror(errno)));
            }
            return;
        }
        uid_t uid = static_cast<uid_t>(-1);  // until its credentials say
        std::string peer;
        std::optional<std::string> why = refusal(fd, uid, peer);
        if (!why && connections_.size() >= options_.maxConnections) why = "too many connections";
        if (!why && perUser_[uid] >= options_.maxConnectionsPerUser) why = "too many connections of this user";
        if (why) {
            // Told before the connection ends, in place of the reply to its greeting.
            platform::FrameHeader h;
            h.kind = platform::FrameKind::HelloReply;
            h.word = platform::kErrorAccessDenied;
            std::uint8_t head[platform::kFrameHeaderBytes];
            platform::encodeFrameHeader(h, head);
            [[maybe_unused]] const ssize_t ignored = ::send(fd, head, sizeof head, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            limits_.log(uid, "refused " + peer + ": " + *why);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->uid = uid;
        c->peer = peer;
        // No greeting succeeds on a processor the program is not for.
        auto greeting = [this]() -> std::uint32_t {
            if (policy_.processor()) return platform::kErrorNotSupported;
            return options_.deviceState ? options_.deviceState() : 0;
        };
        c->session = std::make_unique<ServiceSession>(
            std::make_unique<PolicedBackend>(hardware_, policy_, context_,
                                             [this, uid](const std::string& line) { limits_.log(uid, line); }, peer),
            context_, greeting);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            continue;
        }
        ++perUser_[uid];
        connections_.emplace(fd, std::move(c));
        connectionCount_.store(connections_.size());
    }
}

void ToolsService::handle(int fd, std::uint32_t events) {
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if ((events & EPOLLIN) && !c.replyPending() && !c.waitUntil) {
        while (c.in.size() < kInputCap) {
            const std::size_t had = c.in.size();
            c.in.resize(kInputCap);
            const ssize_t got = ::recv(fd, c.in.data() + had, kInputCap - had, 0);
            c.in.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            // A short read took what there was; more wakes the loop again.
            if (got > 0 && static_cast<std::size_t>(got) < kInputCap - had) break;
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // The client closed its end or vanished: what it left unfinished goes with it.
            close(fd, c.in.empty() ? "" : "went away in the middle of a request");
            return;
        }
    } else if (events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
        // It will send nothing more: a client that went away.
        close(fd, c.in.empty() && !c.replyPending() ? "" : "went away in the middle of a request");
        return;
    }
    if ((events & EPOLLOUT) && !flush(c)) {
        close(fd, "cannot be written to");
        return;
    }
    process(c);
}

void ToolsService::process(Connection& c) {
    const int fd = c.fd;
    for (int served = 0; !c.replyPending(); ++served) {
        if (served == kFramesPerTurn) {
            ready_.push_back(fd);
            break;
        }
        if (c.sent == c.out.size()) {
            c.out.clear();
            c.sent = 0;
        }
        platform::FrameHeader head;
        std::string unread;
        if (platform::readFrame(c.in, head, unread) == platform::FrameRead::Incomplete) break;
        if (const auto wait = limits_.take(c.uid)) {
            // Its user's requests wait; the client meanwhile blocks on a full socket.
            c.waitUntil = Clock::now() + *wait;
            waiting_.insert(fd);
            break;
        }
        std::string why;
        const ServiceSession::Step step = c.session->serveNext(c.in, c.out, why);
        if (step == ServiceSession::Step::NeedMore) break;
        if (step == ServiceSession::Step::Malformed) {
            close(fd, "malformed request: " + why);
            return;
        }
        if (!flush(c)) {
            close(fd, "cannot be written to");
            return;
        }
        if (c.session->refused()) {
            // Told why in the greeting's answer; a connection without hardware has nothing more to do.
            close(fd, "its greeting was refused");
            return;
        }
    }
    // Busy (a frame half received, a reply half sent): it has `timeout` to
    // finish. Waiting for its user's rate, it is the service that keeps it.
    const bool busy = (c.replyPending() || !c.in.empty()) && !c.waitUntil;
    if (!busy) {
        c.deadline.reset();
        timed_.erase(fd);
    } else if (!c.deadline) {
        c.deadline = Clock::now() + options_.timeout;
        timed_.insert(fd);
    }
    watch(c);
}

bool ToolsService::flush(Connection& c) {
    while (c.replyPending()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    c.out.clear();
    c.sent = 0;
    return true;
}

void ToolsService::watch(Connection& c) {
    // Replies first; requests not while its user waits, else they would wake the loop for nothing.
    const std::uint32_t events = c.replyPending() ? EPOLLOUT | EPOLLRDHUP
                                 : c.waitUntil    ? EPOLLRDHUP
                                                  : EPOLLIN | EPOLLRDHUP;
    if (events == c.watched) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c.fd;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
    c.watched = events;
}

void ToolsService::resumeWaiting() {
    if (waiting_.empty()) return;
    const Clock::time_point now = Clock::now();
    std::vector<int> due;
    for (int fd : waiting_) {
        if (*connections_.at(fd)->waitUntil <= now) due.push_back(fd);
    }
    for (int fd : due) {
        waiting_.erase(fd);
        Connection& c = *connections_.at(fd);
        c.waitUntil.reset();
        process(c);
    }
}

void ToolsService::close(int fd, const std::string& why) {
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    if (!why.empty()) limits_.log(it->second->uid, "closed " + it->second->peer + ": " + why);
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    if (const auto user = perUser_.find(it->second->uid); user != perUser_.end() && --user->second == 0) {
        perUser_.erase(user);
    }
    connections_.erase(it);
    timed_.erase(fd);
    waiting_.erase(fd);
    connectionCount_.store(connections_.size());
}

void ToolsService::expire() {
    const Clock::time_point now = Clock::now();
    std::vector<int> late;
    for (int fd : timed_) {
        const auto& deadline = connections_.at(fd)->deadline;
        if (deadline && *deadline <= now) late.push_back(fd);
    }
    for (int fd : late) {
        const Connection& c = *connections_.at(fd);
        close(fd, c.replyPending() ? "does not read its replies" : "stalled in the middle of a request");
    }
}

} // namespace kestrune::toolsd
