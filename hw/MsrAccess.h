#pragma once

#include <cstdint>

namespace kestrune {

// Model-specific registers of one processor. `noPin` false runs the access on
// the object's processor (see ScopedPin). The auxiliary words travel to the
// tools device unchanged; every caller passes 0.
class MsrAccess {
public:
    virtual ~MsrAccess() = default;
    virtual void setCore(int core) = 0;
    // Always true; a failed control call delivers 0 in both halves.
    virtual bool read(std::uint32_t msr, std::uint32_t& high, std::uint32_t& low, std::uint32_t aux1,
                      std::uint32_t aux2, bool noPin) = 0;
    virtual bool write(std::uint32_t msr, std::uint32_t high, std::uint32_t low, std::uint32_t aux1,
                       std::uint32_t aux2, bool noPin) = 0;
};

} // namespace kestrune
