#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace kestrune::platform {

// The interface GUID under which the tools device is found.
inline constexpr const char* kToolsDeviceInterfaceGuid = "{36FC3AB9-5ABB-42BA-ABF6-53D32F1C545A}";

// Whether `guid` names the tools device's interface (GUIDs compare without regard to case).
inline bool isToolsDeviceInterface(std::string_view guid) {
    const std::string_view ours = kToolsDeviceInterfaceGuid;
    return std::equal(guid.begin(), guid.end(), ours.begin(), ours.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
}

// Operating-system error codes the tools device reports (the values of the
// Windows codes the program was designed against).
inline constexpr std::uint32_t kErrorFileNotFound = 2;     // no such device
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;  // unknown control code
inline constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint32_t kErrorGenFailure = 31;      // the device could not do it
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

// One open connection to the tools device, which performs every privileged
// hardware access (MSRs, ports, physical memory, PCI configuration space,
// mappings, the family 0Fh P-state transition) on the processor the calling
// thread runs on. Closing is destroying.
class ToolsDevice {
public:
    virtual ~ToolsDevice() = default;
    // Sends one control code with its input and output buffers (they may be the
    // same buffer). False on failure, with an OS error code in `osError`.
    virtual bool control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                         std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) = 0;
};

} // namespace kestrune::platform
