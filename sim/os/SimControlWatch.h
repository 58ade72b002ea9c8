#pragma once

#include "platform/PowerSchemeAnnouncements.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrune::sim {

// Tells when a simulated machine's active power scheme was changed from outside.
// A thread of its own sleeps in poll() on an inotify watch of the control folder
// (and on an eventfd that stops it), so it costs nothing while nobody writes
// there. When the control file is replaced it has the machine read it (`refresh`)
// and calls `changed` when the machine's count of such changes (`changes`) moved:
// a change applied meanwhile by another thread is told too, and told once.
class SimControlWatch final : public platform::PowerSchemeAnnouncements::Subscription {
public:
    // Null, with `error` set, when the folder cannot be watched.
    static std::unique_ptr<SimControlWatch> start(const std::string& folder, std::string controlName,
                                                  std::function<void()> refresh,
                                                  std::function<std::uint64_t()> changes,
                                                  std::function<void()> changed, std::string& error);
    // Stops the thread and waits for it, and for an announcement being made.
    ~SimControlWatch() override;

    SimControlWatch(const SimControlWatch&) = delete;
    SimControlWatch& operator=(const SimControlWatch&) = delete;

private:
    SimControlWatch(int inotifyFd, int stopFd, std::string controlName, std::function<void()> refresh,
                    std::function<std::uint64_t()> changes, std::function<void()> changed);
    void run();
    // Whether the pending inotify events name the control file.
    bool controlFileReplaced();

    const int inotifyFd_;
    const int stopFd_;
    const std::string controlName_;
    std::function<void()> refresh_;
    std::function<std::uint64_t()> changes_;
    std::function<void()> changed_;
    std::uint64_t lastChanges_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything it uses exists
};

} // namespace kestrune::sim
