#pragma once

#include "platform/ToolsDevice.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace kestrune::platform {

// Where connections to the tools device come from.
class ToolsDeviceOpener {
public:
    virtual ~ToolsDeviceOpener() = default;

    // Finds the device that offers `interfaceGuid` and opens one connection to
    // it; null with an OS error code when there is none or it cannot be opened.
    virtual std::unique_ptr<ToolsDevice> openToolsDevice(std::string_view interfaceGuid, std::uint32_t& osError) = 0;
};

} // namespace kestrune::platform
