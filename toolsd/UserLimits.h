#pragma once

#include "toolsd/RequestContext.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace kestrune::toolsd {

// What one user may have of the service, over all of its connections: lines in
// the log, and requests served.
//
// Lines: kLinesPerMinute in a minute that starts with its first line; the
// rest of that minute's lines are counted and told in one line when it ends, so
// that one user cannot flood the journal past its rate limit and lose the
// lines that matter.
//
// Requests: a bucket of `burst` requests that fills at `perSecond`. A user
// whose bucket is empty waits (its connections are not read) until there is
// one again; nothing is refused.
class UserLimits {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kLinesPerMinute = 64;
    // Sized by what the program asks: its full view of 48 cores at 5 Hz, with a
    // wide margin (the figures are in docs/tools-service.md, "Fair use").
    static constexpr double kRequestsPerSecond = 4000;
    static constexpr double kRequestBurst = 40000;

    explicit UserLimits(ServiceLog log, double perSecond = kRequestsPerSecond, double burst = kRequestBurst)
        : log_(std::move(log)), perSecond_(perSecond), burst_(burst) {}

    // Writes `line` about `uid`, or counts it when the user's minute is full.
    void log(uid_t uid, const std::string& line, Clock::time_point now = Clock::now());

    // Takes one request from the user's bucket: nothing when it had one, else
    // how long until it will.
    std::optional<Clock::duration> take(uid_t uid, Clock::time_point now = Clock::now());

    // Tells the counts of the minutes that have ended and forgets users with
    // nothing left to tell or wait for; the soonest minute still to end.
    std::optional<Clock::time_point> tick(Clock::time_point now = Clock::now());

    std::size_t users() const { return users_.size(); }

private:
    struct User {
        std::optional<Clock::time_point> minuteStart;
        std::size_t lines = 0;
        std::size_t unlogged = 0;
        double tokens = 0;
        Clock::time_point filled;
        bool throttled = false;  // told once per time it ran dry
    };

    User& user(uid_t uid, Clock::time_point now);
    void endMinute(uid_t uid, User& u);

    ServiceLog log_;
    double perSecond_;
    double burst_;
    std::map<uid_t, User> users_;
};

} // namespace kestrune::toolsd
