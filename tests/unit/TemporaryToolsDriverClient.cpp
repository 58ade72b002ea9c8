// TEMPORARY STAND-IN, test build only: delete this file when hw/ToolsDriverClient.cpp lands.
//
// The real client is being written elsewhere. Until it arrives, these few members
// let the family 0Fh P-state code link and run in the unit tests. They follow the
// client's declared contract over platform::ToolsDevice and nothing more; every
// other member of ToolsDriverClient is deliberately absent here.

#include "hw/ToolsDriverClient.h"

#include <cstring>

namespace kestrune {

ToolsDriverClient::ToolsDriverClient(platform::Platform& platform) : platform_(platform) {}

ToolsDriverClient::~ToolsDriverClient() = default;

bool ToolsDriverClient::open(DriverCallStatus* status) {
    if (status) *status = DriverCallStatus{0, 0, 0, true};
    std::uint32_t osError = 0;
    device_ = platform_.openToolsDevice(platform::kToolsDeviceInterfaceGuid, osError);
    if (!device_ && status) {
        status->win32Error = osError;
        status->succeeded = false;
    }
    return device_ != nullptr;
}

bool ToolsDriverClient::close() {
    device_.reset();
    return true;
}

bool ToolsDriverClient::callPstateTransition(const void* input, std::uint32_t inputSize, void* output,
                                             std::uint32_t outputSize, DriverCallStatus* status) {
    const bool openedHere = !isOpen();
    if (openedHere && !open(status)) return false;
    std::uint32_t returned = 0;
    std::uint32_t osError = 0;
    const bool ok = device_->control(ioctl::kPstateTransition, input, inputSize, output, outputSize, returned, osError);
    if (status) *status = DriverCallStatus{ioctl::kPstateTransition, 0, ok ? 0 : osError, ok};
    if (openedHere) close();
    return ok;
}

bool ToolsDriverClient::pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& outputWord1,
                                         DriverCallStatus* status) {
    std::uint8_t input[8];
    std::uint8_t output[8] = {};
    std::memcpy(input, &word0, 4);
    std::memcpy(input + 4, &word1, 4);
    if (!callPstateTransition(input, sizeof input, output, sizeof output, status)) return false;
    std::memcpy(&outputWord1, output + 4, 4);
    return true;
}

} // namespace kestrune
