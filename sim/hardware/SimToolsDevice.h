#pragma once

#include "platform/ToolsDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrune::sim {

class SimHardware;
class SimPlatform;

// One connection to the simulated tools device. It decodes each control code's
// buffer from the published layouts (with its own reading of them, independent
// of the client's, so that each checks the other) and serves it from the
// machine's SimHardware on the processor the calling thread runs on.
//
// Failures: an unknown control code fails with kErrorInvalidFunction, buffers
// that are too small with kErrorInvalidParameter, an MSR the processor does not
// have (or refuses to write) and a P-state transition the machine cannot make
// with kErrorGenFailure, and so does every code the machine's faults name. The
// codes whose reply has a status field answer problems there instead (the call
// itself succeeds), with the values below.
class SimToolsDevice final : public platform::ToolsDevice {
public:
    // Driver status values (0 = success).
    static constexpr std::uint16_t kStatusNoFunction = 1;     // PCI function that does not exist
    static constexpr std::uint16_t kStatusBadRequest = 2;     // width, offset or count out of range
    static constexpr std::uint16_t kStatusNotFound = 3;       // search without a match
    static constexpr std::uint16_t kStatusTooLarge = 4;       // mapping longer than kMaxMapping
    static constexpr std::uint16_t kStatusUnknownHandle = 5;  // unmapping a handle this connection did not give

    static constexpr std::uint32_t kMaxMapping = 1u << 20;

    SimToolsDevice(SimPlatform& platform, SimHardware& hardware);
    ~SimToolsDevice() override;
    SimToolsDevice(const SimToolsDevice&) = delete;
    SimToolsDevice& operator=(const SimToolsDevice&) = delete;

    bool control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                 std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) override;

    // Mappings this connection holds; they end with it.
    std::size_t openMappings() const;

private:
    struct Mapping {
        std::uint64_t address = 0;          // physical address of the first byte mapped
        std::uint32_t length = 0;
        std::size_t lead = 0;               // bytes before it in `buffer`, keeping the address's alignment
        std::unique_ptr<std::uint8_t[]> buffer;
        std::vector<std::uint8_t> original;  // the bytes as mapped, to find what changed
    };

    bool serve(std::uint32_t code, std::vector<std::uint8_t>& buffer, int processor, std::uint32_t& osError);
    std::uint16_t map(std::vector<std::uint8_t>& buffer);
    std::uint16_t unmap(const std::vector<std::uint8_t>& buffer);

    SimPlatform& platform_;
    SimHardware& hardware_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Mapping> mappings_;  // by handle
    std::uint64_t nextHandle_ = 1;
};

} // namespace kestrune::sim
