#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

// Thrown when a hardware access object cannot be made. Carries one message:
// "ORV Tools Driver failed to load.", "Out of memory." or a PCI set-up text.
class HardwareAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrune
