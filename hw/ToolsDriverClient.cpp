#include "hw/ToolsDriverClient.h"

#include "hw/HardwareAccessError.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrune {

namespace {

// Buffer layouts, field by field. Every multi-byte field is little-endian and
// packed; the helpers below write and read them byte by byte, so the layout
// does not depend on the compiler's structure packing or the host's byte order.
namespace msr {
constexpr std::uint32_t kSize = 20;
constexpr std::size_t kNumber = 0x00;
constexpr std::size_t kLow = 0x04;
constexpr std::size_t kHigh = 0x08;
constexpr std::size_t kAux2 = 0x0C;
constexpr std::size_t kAux1 = 0x10;
} // namespace msr

namespace port {
constexpr std::uint32_t kSize = 8;
constexpr std::size_t kPort = 0x00;
constexpr std::size_t kWidth = 0x02;
constexpr std::size_t kValue = 0x04;
} // namespace port

namespace block {
constexpr std::uint32_t kSize = 268;
constexpr std::size_t kAddressLow = 0x00;
constexpr std::size_t kAddressHigh = 0x04;
constexpr std::size_t kCount = 0x08;
constexpr std::size_t kStatus = 0x0A;
constexpr std::size_t kData = 0x0C;
constexpr std::uint16_t kChunk = 256;
} // namespace block

namespace search {
constexpr std::uint32_t kSize = 8482;
constexpr std::size_t kStartLow = 0x00;
constexpr std::size_t kStartHigh = 0x04;
constexpr std::size_t kFoundLow = 0x08;
constexpr std::size_t kFoundHigh = 0x0C;
constexpr std::size_t kRange = 0x10;
constexpr std::size_t kStep = 0x14;
constexpr std::size_t kPatternLength = 0x18;
constexpr std::size_t kReturnCount = 0x1C;
constexpr std::size_t kStatus = 0x20;
constexpr std::size_t kPattern = 0x22;
constexpr std::size_t kOutput = 0x122;
constexpr std::uint32_t kMaxPattern = 256;
constexpr std::uint32_t kMaxOutput = 8192;
} // namespace search

namespace pci {
constexpr std::uint32_t kSize = 10;
constexpr std::size_t kBus = 0x00;
constexpr std::size_t kDevice = 0x01;
constexpr std::size_t kFunction = 0x02;
constexpr std::size_t kWidth = 0x03;
constexpr std::size_t kRegister = 0x04;
constexpr std::size_t kStatus = 0x05;
constexpr std::size_t kValue = 0x06;
} // namespace pci

namespace pciExt {
constexpr std::uint32_t kSize = 12;
constexpr std::size_t kSegment = 0x00;
constexpr std::size_t kBus = 0x01;
constexpr std::size_t kDevice = 0x02;
constexpr std::size_t kFunction = 0x03;
constexpr std::size_t kWidth = 0x04;
constexpr std::size_t kStatus = 0x05;
constexpr std::size_t kRegister = 0x06;
constexpr std::size_t kValue = 0x08;
} // namespace pciExt

namespace mapping {
constexpr std::uint32_t kSize = 33;
constexpr std::size_t kAddressLow = 0x00;
constexpr std::size_t kAddressHigh = 0x04;
constexpr std::size_t kLength = 0x08;
constexpr std::size_t kStatus = 0x0C;
constexpr std::size_t kHandle = 0x10;
constexpr std::size_t kMapped = 0x18;
constexpr std::size_t kCacheFlag = 0x20;
} // namespace mapping

namespace transition {
constexpr std::uint32_t kSize = 8;
constexpr std::size_t kWord0 = 0x00;
constexpr std::size_t kWord1 = 0x04;
} // namespace transition

void put8(std::uint8_t* b, std::size_t at, std::uint8_t v) { b[at] = v; }
void put16(std::uint8_t* b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* b, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t get32(const std::uint8_t* b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
    return v;
}
std::uint64_t get64(const std::uint8_t* b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}

// Where the reply's driver status lies, for the codes whose buffer has one.
struct StatusField {
    std::uint32_t code;
    std::size_t offset;
    std::size_t width;
};
constexpr StatusField kStatusFields[] = {
    {ioctl::kReadMemory, block::kStatus, 2},     {ioctl::kWriteMemory, block::kStatus, 2},
    {ioctl::kSearchMemory, search::kStatus, 2},  {ioctl::kReadPci, pci::kStatus, 1},
    {ioctl::kWritePci, pci::kStatus, 1},         {ioctl::kReadPciExt, pciExt::kStatus, 1},
    {ioctl::kWritePciExt, pciExt::kStatus, 1},   {ioctl::kMapPhysical, mapping::kStatus, 2},
    {ioctl::kUnmapPhysical, mapping::kStatus, 2},
};

std::uint16_t replyStatus(std::uint32_t code, const std::uint8_t* buffer, std::uint32_t size) {
    for (const StatusField& f : kStatusFields) {
        if (f.code != code) continue;
        if (f.offset + f.width > size) return 0;
        return f.width == 1 ? buffer[f.offset] : get16(buffer, f.offset);
    }
    return 0;
}

void fill(DriverCallStatus* status, std::uint32_t code, std::uint16_t driverStatus, std::uint32_t error, bool ok) {
    if (!status) return;
    status->controlCode = code;
    status->driverStatus = driverStatus;
    status->win32Error = ok ? 0 : error;
    status->succeeded = ok;
}

bool pciSucceeded(bool ok, const DriverCallStatus& status) {
    return ok && status.driverStatus == 0;
}

} // namespace

std::uint64_t PhysicalMappingRecord::handle() const { return get64(bytes.data(), mapping::kHandle); }
std::uint64_t PhysicalMappingRecord::mappedAddress() const { return get64(bytes.data(), mapping::kMapped); }
std::uint16_t PhysicalMappingRecord::driverStatus() const { return get16(bytes.data(), mapping::kStatus); }
void PhysicalMappingRecord::setHandle(std::uint64_t handle) { put64(bytes.data(), mapping::kHandle, handle); }

ToolsDriverClient::ToolsDriverClient(platform::ToolsDeviceOpener& os) : os_(os) {}

ToolsDriverClient::~ToolsDriverClient() = default;

bool ToolsDriverClient::open(DriverCallStatus* status) {
    if (status) *status = DriverCallStatus{0, 0, 0, true};
    std::uint32_t error = 0;
    auto device = os_.openToolsDevice(platform::kToolsDeviceInterfaceGuid, error);
    if (!device) {
        if (status) {
            status->win32Error = error != 0 ? error : platform::kErrorFileNotFound;
            status->succeeded = false;
        }
        return false;
    }
    device_ = std::move(device);
    return true;
}

bool ToolsDriverClient::close() {
    device_.reset();
    return true;
}

bool ToolsDriverClient::call(std::uint32_t code, void* buffer, std::uint32_t size, DriverCallStatus* status) {
    const bool openedHere = !device_;
    if (openedHere && !open(status)) return false;
    std::uint32_t returned = 0;
    std::uint32_t error = 0;
    const bool ok = device_->control(code, buffer, size, buffer, size, returned, error);
    fill(status, code, replyStatus(code, static_cast<const std::uint8_t*>(buffer), size), error, ok);
    if (openedHere) close();
    return ok;
}

bool ToolsDriverClient::callPstateTransition(const void* input, std::uint32_t inputSize, void* output,
                                             std::uint32_t outputSize, DriverCallStatus* status) {
    const bool openedHere = !device_;
    if (openedHere && !open(status)) return false;
    std::uint32_t returned = 0;
    std::uint32_t error = 0;
    const bool ok = device_->control(ioctl::kPstateTransition, input, inputSize, output, outputSize, returned, error);
    fill(status, ioctl::kPstateTransition, 0, error, ok);
    if (openedHere) close();
    return ok;
}

// --- MSR ---------------------------------------------------------------------------------------

bool ToolsDriverClient::readMsr(std::uint32_t msrNumber, std::uint32_t aux1, std::uint32_t aux2,
                                std::uint64_t& value, DriverCallStatus* status) {
    std::uint8_t b[msr::kSize] = {};
    put32(b, msr::kNumber, msrNumber);
    put32(b, msr::kAux2, aux2);
    put32(b, msr::kAux1, aux1);
    const bool ok = call(ioctl::kReadMsr, b, sizeof b, status);
    value = ok ? (std::uint64_t{get32(b, msr::kHigh)} << 32 | get32(b, msr::kLow)) : 0;
    return ok;
}

bool ToolsDriverClient::writeMsr(std::uint32_t msrNumber, std::uint32_t aux1, std::uint32_t aux2, std::uint32_t low,
                                 std::uint32_t high, DriverCallStatus* status) {
    std::uint8_t b[msr::kSize] = {};
    put32(b, msr::kNumber, msrNumber);
    put32(b, msr::kLow, low);
    put32(b, msr::kHigh, high);
    put32(b, msr::kAux2, aux2);
    put32(b, msr::kAux1, aux1);
    return call(ioctl::kWriteMsr, b, sizeof b, status);
}

// --- Ports -------------------------------------------------------------------------------------

namespace {

bool portRead(ToolsDriverClient& client, std::uint16_t portNumber, std::uint16_t width, std::uint32_t& value,
              DriverCallStatus* status) {
    std::uint8_t b[port::kSize] = {};
    put16(b, port::kPort, portNumber);
    put16(b, port::kWidth, width);
    if (!client.call(ioctl::kReadPort, b, sizeof b, status)) return false;
    value = get32(b, port::kValue);
    return true;
}

bool portWrite(ToolsDriverClient& client, std::uint16_t portNumber, std::uint16_t width, std::uint32_t value,
               DriverCallStatus* status) {
    std::uint8_t b[port::kSize] = {};
    put16(b, port::kPort, portNumber);
    put16(b, port::kWidth, width);
    put32(b, port::kValue, value);
    return client.call(ioctl::kWritePort, b, sizeof b, status);
}

} // namespace

bool ToolsDriverClient::readPort8(std::uint16_t portNumber, std::uint8_t& value, DriverCallStatus* status) {
    std::uint32_t v = 0;
    if (!portRead(*this, portNumber, 1, v, status)) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

bool ToolsDriverClient::readPort16(std::uint16_t portNumber, std::uint16_t& value, DriverCallStatus* status) {
    std::uint32_t v = 0;
    if (!portRead(*this, portNumber, 2, v, status)) return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}

bool ToolsDriverClient::readPort32(std::uint16_t portNumber, std::uint32_t& value, DriverCallStatus* status) {
    return portRead(*this, portNumber, 4, value, status);
}

bool ToolsDriverClient::writePort8(std::uint16_t portNumber, std::uint8_t value, DriverCallStatus* status) {
    return portWrite(*this, portNumber, 1, value, status);
}

bool ToolsDriverClient::writePort16(std::uint16_t portNumber, std::uint16_t value, DriverCallStatus* status) {
    return portWrite(*this, portNumber, 2, value, status);
}

bool ToolsDriverClient::writePort32(std::uint16_t portNumber, std::uint32_t value, DriverCallStatus* status) {
    return portWrite(*this, portNumber, 4, value, status);
}

// --- Physical memory ---------------------------------------------------------------------------

bool ToolsDriverClient::transfer(std::uint32_t code, std::uint32_t addressLow, std::uint32_t addressHigh,
                                 std::uint16_t length, std::uint8_t* destination, const std::uint8_t* source,
                                 DriverCallStatus* status) {
    std::uint8_t b[block::kSize];
    std::uint32_t remaining = length;
    bool ok = true;
    while (remaining != 0) {
        const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(remaining, block::kChunk));
        std::memset(b, 0, sizeof b);
        put32(b, block::kAddressLow, addressLow);
        put32(b, block::kAddressHigh, addressHigh);
        put16(b, block::kCount, chunk);
        if (source) std::memcpy(b + block::kData, source, chunk);

        DriverCallStatus local;
        DriverCallStatus* s = status ? status : &local;
        ok = call(code, b, sizeof b, s);
        if (!ok || s->driverStatus != 0) break;

        // The count as the device returned it. A device that answers 0 or more than
        // was asked for cannot be followed: stop rather than loop forever or overrun.
        const std::uint16_t count = get16(b, block::kCount);
        if (count == 0 || count > chunk) {
            ok = false;
            break;
        }
        if (destination) {
            std::memcpy(destination, b + block::kData, count);
            destination += count;
        }
        if (source) source += count;
        remaining -= count;

        // The address moves on by a whole chunk whatever the count was.
        const std::uint64_t next = (std::uint64_t{addressHigh} << 32 | addressLow) + block::kChunk;
        addressLow = static_cast<std::uint32_t>(next);
        addressHigh = static_cast<std::uint32_t>(next >> 32);
    }
    return ok;
}

bool ToolsDriverClient::readMemory(std::uint32_t addressLow, std::uint32_t addressHigh, std::uint16_t length,
                                   void* destination, DriverCallStatus* status) {
    return transfer(ioctl::kReadMemory, addressLow, addressHigh, length, static_cast<std::uint8_t*>(destination),
                    nullptr, status);
}

bool ToolsDriverClient::writeMemory(std::uint32_t addressLow, std::uint32_t addressHigh, std::uint16_t length,
                                    const void* source, DriverCallStatus* status) {
    return transfer(ioctl::kWriteMemory, addressLow, addressHigh, length, nullptr,
                    static_cast<const std::uint8_t*>(source), status);
}

bool ToolsDriverClient::searchMemory(std::uint32_t startLow, std::uint32_t startHigh, std::uint32_t rangeLength,
                                     const void* pattern, std::uint32_t patternLength, std::uint32_t step,
                                     std::uint64_t& found, void* output, std::uint32_t outputLength,
                                     DriverCallStatus* status) {
    found = 0;
    const std::uint32_t sentPattern = std::min(patternLength, search::kMaxPattern);
    const std::uint32_t wanted = std::min(outputLength, search::kMaxOutput);
    // 8 KiB of reply: on the heap, so that deep call chains do not carry it on the stack.
    std::unique_ptr<std::uint8_t[]> b(new std::uint8_t[search::kSize]());
    put32(b.get(), search::kStartLow, startLow);
    put32(b.get(), search::kStartHigh, startHigh);
    put32(b.get(), search::kRange, rangeLength);
    put32(b.get(), search::kStep, step);
    put32(b.get(), search::kPatternLength, sentPattern);
    put32(b.get(), search::kReturnCount, wanted);
    if (pattern && sentPattern) std::memcpy(b.get() + search::kPattern, pattern, sentPattern);

    DriverCallStatus local;
    DriverCallStatus* s = status ? status : &local;
    const bool ok = call(ioctl::kSearchMemory, b.get(), search::kSize, s);
    if (ok && s->driverStatus == 0) {
        found = std::uint64_t{get32(b.get(), search::kFoundHigh)} << 32 | get32(b.get(), search::kFoundLow);
        if (output && wanted) std::memcpy(output, b.get() + search::kOutput, wanted);
    }
    return ok;
}

// --- PCI ---------------------------------------------------------------------------------------

namespace {

bool pciRead(ToolsDriverClient& client, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
             std::uint8_t reg, std::uint8_t width, std::uint32_t& value, DriverCallStatus* status) {
    std::uint8_t b[pci::kSize] = {};
    put8(b, pci::kBus, bus);
    put8(b, pci::kDevice, device);
    put8(b, pci::kFunction, function);
    put8(b, pci::kWidth, width);
    put8(b, pci::kRegister, reg);
    DriverCallStatus local;
    DriverCallStatus* s = status ? status : &local;
    const bool ok = client.call(ioctl::kReadPci, b, sizeof b, s);
    if (pciSucceeded(ok, *s)) value = get32(b, pci::kValue);
    return ok;
}

bool pciWrite(ToolsDriverClient& client, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
              std::uint8_t reg, std::uint8_t width, std::uint32_t value, DriverCallStatus* status) {
    std::uint8_t b[pci::kSize] = {};
    put8(b, pci::kBus, bus);
    put8(b, pci::kDevice, device);
    put8(b, pci::kFunction, function);
    put8(b, pci::kWidth, width);
    put8(b, pci::kRegister, reg);
    put32(b, pci::kValue, value);
    return client.call(ioctl::kWritePci, b, sizeof b, status);
}

bool pciExtRead(ToolsDriverClient& client, std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                std::uint8_t function, std::uint16_t reg, std::uint8_t width, std::uint32_t& value,
                DriverCallStatus* status) {
    std::uint8_t b[pciExt::kSize] = {};
    put8(b, pciExt::kSegment, segment);
    put8(b, pciExt::kBus, bus);
    put8(b, pciExt::kDevice, device);
    put8(b, pciExt::kFunction, function);
    put8(b, pciExt::kWidth, width);
    put16(b, pciExt::kRegister, reg);
    DriverCallStatus local;
    DriverCallStatus* s = status ? status : &local;
    const bool ok = client.call(ioctl::kReadPciExt, b, sizeof b, s);
    if (pciSucceeded(ok, *s)) value = get32(b, pciExt::kValue);
    return ok;
}

bool pciExtWrite(ToolsDriverClient& client, std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                 std::uint8_t function, std::uint16_t reg, std::uint8_t width, std::uint32_t value,
                 DriverCallStatus* status) {
    std::uint8_t b[pciExt::kSize] = {};
    put8(b, pciExt::kSegment, segment);
    put8(b, pciExt::kBus, bus);
    put8(b, pciExt::kDevice, device);
    put8(b, pciExt::kFunction, function);
    put8(b, pciExt::kWidth, width);
    put16(b, pciExt::kRegister, reg);
    put32(b, pciExt::kValue, value);
    return client.call(ioctl::kWritePciExt, b, sizeof b, status);
}

} // namespace

bool ToolsDriverClient::readPci8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                 std::uint8_t& value, DriverCallStatus* status) {
    std::uint32_t v = value;
    const bool ok = pciRead(*this, bus, device, function, reg, 1, v, status);
    value = static_cast<std::uint8_t>(v);
    return ok;
}

bool ToolsDriverClient::readPci16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                  std::uint16_t& value, DriverCallStatus* status) {
    std::uint32_t v = value;
    const bool ok = pciRead(*this, bus, device, function, reg, 2, v, status);
    value = static_cast<std::uint16_t>(v);
    return ok;
}

bool ToolsDriverClient::readPci32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                  std::uint32_t& value, DriverCallStatus* status) {
    return pciRead(*this, bus, device, function, reg, 4, value, status);
}

bool ToolsDriverClient::writePci8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                  std::uint8_t value, DriverCallStatus* status) {
    return pciWrite(*this, bus, device, function, reg, 1, value, status);
}

bool ToolsDriverClient::writePci16(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                   std::uint16_t value, DriverCallStatus* status) {
    return pciWrite(*this, bus, device, function, reg, 2, value, status);
}

bool ToolsDriverClient::writePci32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                                   std::uint32_t value, DriverCallStatus* status) {
    return pciWrite(*this, bus, device, function, reg, 4, value, status);
}

bool ToolsDriverClient::readPciExt8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                    std::uint8_t function, std::uint16_t reg, std::uint8_t& value,
                                    DriverCallStatus* status) {
    std::uint32_t v = value;
    const bool ok = pciExtRead(*this, segment, bus, device, function, reg, 1, v, status);
    value = static_cast<std::uint8_t>(v);
    return ok;
}

bool ToolsDriverClient::readPciExt16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                     std::uint8_t function, std::uint16_t reg, std::uint16_t& value,
                                     DriverCallStatus* status) {
    std::uint32_t v = value;
    const bool ok = pciExtRead(*this, segment, bus, device, function, reg, 2, v, status);
    value = static_cast<std::uint16_t>(v);
    return ok;
}

bool ToolsDriverClient::readPciExt32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                     std::uint8_t function, std::uint16_t reg, std::uint32_t& value,
                                     DriverCallStatus* status) {
    return pciExtRead(*this, segment, bus, device, function, reg, 4, value, status);
}

bool ToolsDriverClient::writePciExt8(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                     std::uint8_t function, std::uint16_t reg, std::uint8_t value,
                                     DriverCallStatus* status) {
    return pciExtWrite(*this, segment, bus, device, function, reg, 1, value, status);
}

bool ToolsDriverClient::writePciExt16(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                      std::uint8_t function, std::uint16_t reg, std::uint16_t value,
                                      DriverCallStatus* status) {
    return pciExtWrite(*this, segment, bus, device, function, reg, 2, value, status);
}

bool ToolsDriverClient::writePciExt32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                      std::uint8_t function, std::uint16_t reg, std::uint32_t value,
                                      DriverCallStatus* status) {
    return pciExtWrite(*this, segment, bus, device, function, reg, 4, value, status);
}

// --- Mapping and the P-state transition --------------------------------------------------------

bool ToolsDriverClient::mapPhysical(std::uint32_t addressLow, std::uint32_t addressHigh, std::uint32_t length,
                                    std::uint8_t cacheFlag, PhysicalMappingRecord& record,
                                    DriverCallStatus* status) {
    std::uint8_t* b = record.bytes.data();
    put32(b, mapping::kAddressLow, addressLow);
    put32(b, mapping::kAddressHigh, addressHigh);
    put32(b, mapping::kLength, length);
    std::memset(b + mapping::kStatus, 0, mapping::kCacheFlag - mapping::kStatus);
    put8(b, mapping::kCacheFlag, cacheFlag);
    return call(ioctl::kMapPhysical, b, mapping::kSize, status);
}

bool ToolsDriverClient::unmapPhysical(PhysicalMappingRecord& record, DriverCallStatus* status) {
    return call(ioctl::kUnmapPhysical, record.bytes.data(), mapping::kSize, status);
}

bool ToolsDriverClient::pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& outputWord1,
                                         DriverCallStatus* status) {
    std::uint8_t in[transition::kSize] = {};
    std::uint8_t out[transition::kSize] = {};
    put32(in, transition::kWord0, word0);
    put32(in, transition::kWord1, word1);
    if (!callPstateTransition(in, sizeof in, out, sizeof out, status)) return false;
    outputWord1 = get32(out, transition::kWord1);
    return true;
}

std::unique_ptr<ToolsDriverClient> makeOpenToolsDriverClient(platform::ToolsDeviceOpener& os) {
    std::unique_ptr<ToolsDriverClient> client(new (std::nothrow) ToolsDriverClient(os));
    if (!client) throw HardwareAccessError("Out of memory.");
    if (!client->open()) throw HardwareAccessError("ORV Tools Driver failed to load.");
    return client;
}

} // namespace kestrune
