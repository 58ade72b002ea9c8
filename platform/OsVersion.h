#pragma once

namespace kestrune::platform {

// What kind of operating system the program runs on.
class OsVersion {
public:
    virtual ~OsVersion() = default;

    virtual int osMajorVersion() = 0;

    // Whether this is a 32-bit process running on a 64-bit operating system.
    // Such a process may reach physical addresses that a 32-bit system cannot.
    virtual bool isWow64Process() = 0;
};

} // namespace kestrune::platform
