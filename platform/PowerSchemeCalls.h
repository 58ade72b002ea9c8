#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace kestrune::platform {

// How a power-management call went.
enum class PowerCallResult {
    Done,
    Refused,      // the operating system said no
    Unavailable,  // the operating system has no such call
};

// Called once per power scheme with its index and name; returns whether to go on.
using PowerSchemeVisitor = std::function<bool(std::uint32_t index, std::u16string_view name)>;

// The index-based power-management calls (OS major version 5 and older):
// schemes are named by a small index. Scheme names are UTF-16.
class PowerSchemeCalls {
public:
    virtual ~PowerSchemeCalls() = default;

    virtual PowerCallResult enumeratePowerSchemes(const PowerSchemeVisitor& visit) = 0;
    virtual PowerCallResult activePowerScheme(std::uint32_t& index) = 0;
    virtual PowerCallResult setActivePowerScheme(std::uint32_t index) = 0;
};

} // namespace kestrune::platform
