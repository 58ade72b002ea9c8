#include "sim/os/SimControlWatch.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestrune::sim {

std::unique_ptr<SimControlWatch> SimControlWatch::start(const std::string& folder, std::string controlName,
                                                        std::function<void()> refresh,
                                                        std::function<std::uint64_t()> changes,
                                                        std::function<void()> changed, std::string& error) {
    const int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        error = std::string("inotify: ") + std::strerror(errno);
        return nullptr;
    }
    // A control file arrives by a rename (IN_MOVED_TO); one written in place ends with IN_CLOSE_WRITE.
    if (inotify_add_watch(inotifyFd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        error = "cannot watch " + folder + ": " + std::strerror(errno);
        close(inotifyFd);
        return nullptr;
    }
    const int stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        close(inotifyFd);
        return nullptr;
    }
    return std::unique_ptr<SimControlWatch>(new SimControlWatch(inotifyFd, stopFd, std::move(controlName),
                                                                std::move(refresh), std::move(changes),
                                                                std::move(changed)));
}

SimControlWatch::SimControlWatch(int inotifyFd, int stopFd, std::string controlName, std::function<void()> refresh,
                                 std::function<std::uint64_t()> changes, std::function<void()> changed)
    : inotifyFd_(inotifyFd), stopFd_(stopFd), controlName_(std::move(controlName)), refresh_(std::move(refresh)),
      changes_(std::move(changes)), changed_(std::move(changed)), lastChanges_(changes_()),
      thread_([this] { run(); }) {}

SimControlWatch::~SimControlWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    // An eventfd's counter cannot overflow from one write: the thread wakes.
    while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    close(stopFd_);
    close(inotifyFd_);
}

bool SimControlWatch::controlFileReplaced() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    bool named = false;
    // Drained in full: the descriptor is non-blocking and read ends with EAGAIN.
    for (;;) {
        const ssize_t n = read(inotifyFd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            if (event->len > 0 && controlName_ == event->name) named = true;
            // The queue overflowed: events were lost, one of them may have been ours.
            if (event->mask & IN_Q_OVERFLOW) named = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return named;
}

void SimControlWatch::run() {
    std::array<pollfd, 2> fds{pollfd{inotifyFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds.data(), fds.size(), -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if (!(fds[0].revents & POLLIN) || !controlFileReplaced()) continue;
        refresh_();
        const std::uint64_t now = changes_();
        std::lock_guard lock(mutex_);
        // Told under the lock: the destructor cannot return while an announcement is being made.
        if (stopping_) return;
        if (now != lastChanges_) {
            lastChanges_ = now;
            changed_();
        }
    }
}

} // namespace kestrune::sim
