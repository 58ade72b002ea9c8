#pragma once

#include <functional>
#include <memory>

namespace kestrune::platform {

// Announcements of a change of the active power scheme, for a program that would
// rather be told than ask again and again.
class PowerSchemeAnnouncements {
public:
    // The announcements end when it is destroyed. Its destructor waits for an
    // announcement that is being made, so the callback never runs after it returns.
    class Subscription {
    public:
        virtual ~Subscription() = default;
    };

    virtual ~PowerSchemeAnnouncements() = default;

    // Asks to be told each time the active power scheme may have changed. `changed`
    // runs on a thread of the platform's own, never on the caller's, and says only
    // that something changed: the caller asks for the active scheme itself. Null
    // when this system cannot announce such changes.
    virtual std::unique_ptr<Subscription> announceSchemeChanges(std::function<void()> changed) = 0;
};

} // namespace kestrune::platform
