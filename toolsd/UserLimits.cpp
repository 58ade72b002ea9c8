#include "toolsd/UserLimits.h"

#include <algorithm>
#include <cmath>

namespace kestrune::toolsd {

namespace {

constexpr std::chrono::minutes kMinute{1};

} // namespace

UserLimits::User& UserLimits::user(uid_t uid, Clock::time_point now) {
    const auto [it, added] = users_.try_emplace(uid);
    if (added) {
        it->second.tokens = burst_;
        it->second.filled = now;
    }
    return it->second;
}

void UserLimits::endMinute(uid_t uid, User& u) {
    if (u.unlogged != 0 && log_) {
        log_("uid " + std::to_string(uid) + ": " + std::to_string(u.unlogged) +
             " more lines in the last minute, not logged one by one");
    }
    u.minuteStart.reset();
    u.lines = 0;
    u.unlogged = 0;
}

void UserLimits::log(uid_t uid, const std::string& line, Clock::time_point now) {
    User& u = user(uid, now);
    if (u.minuteStart && now - *u.minuteStart >= kMinute) endMinute(uid, u);
    if (!u.minuteStart) u.minuteStart = now;
    if (u.lines >= kLinesPerMinute) {
        ++u.unlogged;
        return;
    }
    ++u.lines;
    if (log_) log_(line);
}

std::optional<UserLimits::Clock::duration> UserLimits::take(uid_t uid, Clock::time_point now) {
    User& u = user(uid, now);
    const double elapsed = std::chrono::duration<double>(now - u.filled).count();
    u.tokens = std::min(burst_, u.tokens + std::max(0.0, elapsed) * perSecond_);
    u.filled = now;
    if (u.tokens >= burst_) u.throttled = false;  // back within its rate: a new run dry is told again
    if (u.tokens >= 1) {
        u.tokens -= 1;
        return std::nullopt;
    }
    if (!u.throttled) {
        u.throttled = true;
        log(uid, "uid " + std::to_string(uid) + ": more than " + std::to_string(static_cast<long>(perSecond_)) +
                     " requests a second; its requests wait", now);
    }
    const double wait = (1 - u.tokens) / perSecond_;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait)) + Clock::duration(1);
}

std::optional<UserLimits::Clock::time_point> UserLimits::tick(Clock::time_point now) {
    std::optional<Clock::time_point> soonest;
    for (auto it = users_.begin(); it != users_.end();) {
        User& u = it->second;
        if (u.minuteStart && now - *u.minuteStart >= kMinute) endMinute(it->first, u);
        const double elapsed = std::chrono::duration<double>(now - u.filled).count();
        const bool full = u.tokens + std::max(0.0, elapsed) * perSecond_ >= burst_;
        if (!u.minuteStart && full) {
            it = users_.erase(it);
            continue;
        }
        if (u.minuteStart && u.unlogged != 0) {
            const Clock::time_point end = *u.minuteStart + kMinute;
            if (!soonest || end < *soonest) soonest = end;
        }
        ++it;
    }
    return soonest;
}

} // namespace kestrune::toolsd
