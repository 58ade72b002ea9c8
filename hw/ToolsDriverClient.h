#pragma once

#include "platform/ToolsDeviceOpener.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kestrune {

// What one call to the tools device did.
struct DriverCallStatus {
    std::uint32_t controlCode = 0;
    std::uint16_t driverStatus = 0;  // the reply's status field, for the codes that have one; else 0
    std::uint32_t win32Error = 0;    // the OS error code after a failed call or open; 0 after success
    bool succeeded = false;
};

// The control codes: device type FFF0h, any access, buffered.
namespace ioctl {
inline constexpr std::uint32_t kReadMsr = 0xFFF02804;
inline constexpr std::uint32_t kWriteMsr = 0xFFF02808;
inline constexpr std::uint32_t kReadPort = 0xFFF02814;
inline constexpr std::uint32_t kWritePort = 0xFFF02818;
inline constexpr std::uint32_t kReadMemory = 0xFFF0281C;
inline constexpr std::uint32_t kWriteMemory = 0xFFF02820;
inline constexpr std::uint32_t kSearchMemory = 0xFFF02824;
inline constexpr std::uint32_t kReadPci = 0xFFF0282C;
inline constexpr std::uint32_t kWritePci = 0xFFF02830;
inline constexpr std::uint32_t kPstateTransition = 0xFFF0285C;
inline constexpr std::uint32_t kReadPciExt = 0xFFF02890;
inline constexpr std::uint32_t kWritePciExt = 0xFFF02894;
inline constexpr std::uint32_t kMapPhysical = 0xFFF028A4;
inline constexpr std::uint32_t kUnmapPhysical = 0xFFF028A8;
} // namespace ioctl

// The 33-byte physical mapping record, exactly as it travels to the device.
struct PhysicalMappingRecord {
    std::array<std::uint8_t, 33> bytes{};
    std::uint64_t handle() const;         // offset 10h
    std::uint64_t mappedAddress() const;  // offset 18h
    std::uint16_t driverStatus() const;   // offset 0Ch
    void setHandle(std::uint64_t handle);
};

// The one class that talks to the tools device. Each instance holds its own
// connection. A call on a client that is not open opens the device for that
// one call and closes it again. Owners call close() before destroying a client;
// a client destroyed while open still releases its connection.
class ToolsDriverClient {
public:
    explicit ToolsDriverClient(platform::ToolsDeviceOpener& os);
    virtual ~ToolsDriverClient();
    ToolsDriverClient(const ToolsDriverClient&) = delete;
    ToolsDriverClient& operator=(const ToolsDriverClient&) = delete;

    bool open(DriverCallStatus* status = nullptr);
    // True when nothing is open or the connection closed cleanly.
    bool close();
    bool isOpen() const { return device_ != nullptr; }

    // One raw call: `buffer` of `size` bytes is both input and output.
    bool call(std::uint32_t code, void* buffer, std::uint32_t size, DriverCallStatus* status = nullptr);
    // The P-state transition request has separate 8-byte input and output buffers.
    bool callPstateTransition(const void* input, std::uint32_t inputSize, void* output, std::uint32_t outputSize,
                              DriverCallStatus* status = nullptr);

    // MSR: the value is 0 when the call fails. The reply has no status field.
    bool readMsr(std::uint32_t msr, std::uint32_t aux1, std::uint32_t aux2, std::uint64_t& value,
                 DriverCallStatus* status = nullptr);
    bool writeMsr(std::uint32_t msr, std::uint32_t aux1, std::uint32_t aux2, std::uint32_t low, std::uint32_t high,
                  DriverCallStatus* status = nullptr);

    // Ports: the variable is written only when the call succeeds.
    bool readPort8(std::uint16_t port, std::uint8_t& value, DriverCallStatus* status = nullptr);
    bool readPort16(std::uint16_t port, std::uint16_t& value, DriverCallStatus* status = nullptr);
    bool readPort32(std::uint16_t port, std::uint32_t& value, DriverCallStatus* status = nullptr);
    bool writePort8(std::uint16_t port, std::uint8_t value, DriverCallStatus* status = nullptr);
    bool writePort16(std::uint16_t port, std::uint16_t value, DriverCallStatus* status = nullptr);
    bool writePort32(std::uint16_t port, std::uint32_t value, DriverCallStatus* status = nullptr);

    // Physical memory in chunks of up to 256 bytes; the status left is the last chunk's.
    // The transfer stops at the first chunk whose call fails or whose reply has a
    // nonzero driver status (so a failed chunk is never hidden by a later one).
    bool readMemory(std::uint32_t addressLow, std::uint32_t addressHigh, std::uint16_t length, void* destination,
                    DriverCallStatus* status = nullptr);
    bool writeMemory(std::uint32_t addressLow, std::uint32_t addressHigh, std::uint16_t length, const void* source,
                     DriverCallStatus* status = nullptr);
    // Zeroes `found` first; on a call that succeeded with driver status 0 stores
    // the found address and copies up to `outputLength` (at most 8192) bytes.
    bool searchMemory(std::uint32_t startLow, std::uint32_t startHigh, std::uint32_t rangeLength,
                      const void* pattern, std::uint32_t patternLength, std::uint32_t step, std::uint64_t& found,
                      void* output, std::uint32_t outputLength, DriverCallStatus* status = nullptr);

    // PCI configuration space, standard (8-bit register) and extended (16-bit register).
    // `status` receives the reply's status byte, which is what tells whether the
    // function answered; a read writes `value` only when the call succeeded and
    // that byte is 0.
    bool readPci8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                  std::uint8_t& value, DriverCallStatus* status = nullptr);
    bool readPci16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                   std::uint16_t& value, DriverCallStatus* status = nullptr);
    bool readPci32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                   std::uint32_t& value, DriverCallStatus* status = nullptr);
    bool writePci8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                   std::uint8_t value, DriverCallStatus* status = nullptr);
    bool writePci16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                    std::uint16_t value, DriverCallStatus* status = nullptr);
    bool writePci32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                    std::uint32_t value, DriverCallStatus* status = nullptr);
    bool readPciExt8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                     std::uint16_t reg, std::uint8_t& value, DriverCallStatus* status = nullptr);
    bool readPciExt16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                      std::uint16_t reg, std::uint16_t& value, DriverCallStatus* status = nullptr);
    bool readPciExt32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                      std::uint16_t reg, std::uint32_t& value, DriverCallStatus* status = nullptr);
    bool writePciExt8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                      std::uint16_t reg, std::uint8_t value, DriverCallStatus* status = nullptr);
    bool writePciExt16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                       std::uint16_t reg, std::uint16_t value, DriverCallStatus* status = nullptr);
    bool writePciExt32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                       std::uint16_t reg, std::uint32_t value, DriverCallStatus* status = nullptr);

    // Maps `length` bytes at the physical address; on success `record` holds the
    // handle and the mapped address as the device returned them.
    bool mapPhysical(std::uint32_t addressLow, std::uint32_t addressHigh, std::uint32_t length, std::uint8_t cacheFlag,
                     PhysicalMappingRecord& record, DriverCallStatus* status = nullptr);
    // Sends the record back as given.
    bool unmapPhysical(PhysicalMappingRecord& record, DriverCallStatus* status = nullptr);

    // The family 0Fh P-state transition: returns output word 1 (bits 5:0 the FID
    // reached, bits 11:6 the VID reached) when the call succeeds.
    bool pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& outputWord1,
                          DriverCallStatus* status = nullptr);

private:
    bool transfer(std::uint32_t code, std::uint32_t addressLow, std::uint32_t addressHigh, std::uint16_t length,
                  std::uint8_t* destination, const std::uint8_t* source, DriverCallStatus* status);

    platform::ToolsDeviceOpener& os_;
    std::unique_ptr<platform::ToolsDevice> device_;
};

// Makes and opens a client the way every access object does: "Out of memory."
// when the client cannot be allocated, "ORV Tools Driver failed to load." when
// the device cannot be opened (both as HardwareAccessError).
std::unique_ptr<ToolsDriverClient> makeOpenToolsDriverClient(platform::ToolsDeviceOpener& os);

} // namespace kestrune
