#include "platform/HostToolsDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace kestrune::platform {

namespace {

// Where each request field lies (offset, width); little-endian and packed.
struct At {
    std::size_t offset;
    std::size_t width;
};

std::uint64_t get(const std::vector<std::uint8_t>& b, At f) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < f.width; ++i) v |= std::uint64_t{b[f.offset + i]} << (8 * i);
    return v;
}

void set(std::vector<std::uint8_t>& b, At f, std::uint64_t v) {
    for (std::size_t i = 0; i < f.width; ++i) b[f.offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t fromBytes(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

void toBytes(std::uint8_t* p, std::size_t n, std::uint64_t v) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint32_t kReadMsr = 0xFFF02804, kWriteMsr = 0xFFF02808, kReadPort = 0xFFF02814,
                        kWritePort = 0xFFF02818, kReadMemory = 0xFFF0281C, kWriteMemory = 0xFFF02820,
                        kSearchMemory = 0xFFF02824, kReadPci = 0xFFF0282C, kWritePci = 0xFFF02830,
                        kPstateTransition = 0xFFF0285C, kReadPciExt = 0xFFF02890, kWritePciExt = 0xFFF02894,
                        kMapPhysical = 0xFFF028A4, kUnmapPhysical = 0xFFF028A8;

// MSR: number, value low, value high, two auxiliary words (unused here).
constexpr At kMsrNumber{0, 4}, kMsrLow{4, 4}, kMsrHigh{8, 4};
// Port: port, width, value.
constexpr At kPortNumber{0, 2}, kPortWidth{2, 2}, kPortValue{4, 4};
// Memory block: address, count, status, then the data.
constexpr At kBlockLow{0, 4}, kBlockHigh{4, 4}, kBlockCount{8, 2}, kBlockStatus{10, 2};
constexpr std::size_t kBlockData = 12;
// Search: start, found, range, step, pattern length, bytes to return, status, pattern, returned bytes.
constexpr At kSearchStartLow{0, 4}, kSearchStartHigh{4, 4}, kSearchFoundLow{8, 4}, kSearchFoundHigh{12, 4},
    kSearchRange{16, 4}, kSearchStep{20, 4}, kSearchPatternLength{24, 4}, kSearchReturn{28, 4}, kSearchStatus{32, 2};
constexpr std::size_t kSearchPattern = 34, kSearchOutput = 290;
// PCI: bus, device, function, width, register, status, value.
constexpr At kPciBus{0, 1}, kPciDevice{1, 1}, kPciFunction{2, 1}, kPciWidth{3, 1}, kPciRegister{4, 1},
    kPciStatus{5, 1}, kPciValue{6, 4};
// Extended PCI: segment, bus, device, function, width, status, register, value.
constexpr At kExtSegment{0, 1}, kExtBus{1, 1}, kExtDevice{2, 1}, kExtFunction{3, 1}, kExtWidth{4, 1},
    kExtStatus{5, 1}, kExtRegister{6, 2}, kExtValue{8, 4};
// Mapping: address, length, status (written as 4 bytes: the two after it are zero),
// handle, mapped address, cache flag (unused: /dev/mem decides caching itself).
constexpr At kMapLow{0, 4}, kMapHigh{4, 4}, kMapLength{8, 4}, kMapStatus{12, 4}, kMapHandle{16, 8},
    kMapAddress{24, 8};

std::size_t requestSize(std::uint32_t code) {
    switch (code) {
    case kReadMsr: case kWriteMsr: return 20;
    case kReadPort: case kWritePort: return 8;
    case kReadMemory: case kWriteMemory: return 268;
    case kSearchMemory: return 8482;
    case kReadPci: case kWritePci: return 10;
    case kReadPciExt: case kWritePciExt: return 12;
    case kMapPhysical: case kUnmapPhysical: return 33;
    default: return 0;
    }
}

std::uint32_t osErrorOf(int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    default: return kErrorGenFailure;
    }
}

bool validWidth(std::uint64_t w) { return w == 1 || w == 2 || w == 4; }

bool fullRead(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX) - n) return false;
    return pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

bool fullWrite(int fd, const std::uint8_t* in, std::size_t n, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX) - n) return false;
    return pwrite(fd, in, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// The processor numbers that have an entry under root/dev/cpu.
std::vector<int> cpuNumbers(const std::string& root) {
    std::vector<int> cpus;
    DIR* dir = opendir((root + "/dev/cpu").c_str());
    if (!dir) return cpus;
    int seen = 0;
    while (dirent* entry = readdir(dir)) {
        if (++seen > 65536) break;  // a runaway directory
        char* end = nullptr;
        const long n = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && n >= 0 && n < 65536) cpus.push_back(static_cast<int>(n));
    }
    closedir(dir);
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

std::string msrPath(const std::string& root, int cpu) {
    return root + "/dev/cpu/" + std::to_string(cpu) + "/msr";
}

} // namespace

std::unique_ptr<HostToolsDevice> HostToolsDevice::open(const std::string& root, std::uint32_t& osError) {
    const std::vector<int> cpus = cpuNumbers(root);
    if (cpus.empty()) {
        osError = kErrorFileNotFound;
        return nullptr;
    }
    auto device = std::make_unique<HostToolsDevice>(root);
    // Every processor's MSR file must open, but only the first stays open here: the
    // program holds a connection per access object and core, and keeping every file
    // of every processor open in each would run out of descriptors on larger machines.
    // The others open when a call first runs on their processor.
    if (device->msrFile(cpus.front(), osError) < 0) return nullptr;
    for (std::size_t i = 1; i < cpus.size(); ++i) {
        const int fd = ::open(msrPath(root, cpus[i]).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            osError = osErrorOf(errno);
            return nullptr;
        }
        ::close(fd);
    }
    osError = 0;
    return device;
}

HostToolsDevice::HostToolsDevice(std::string root) : root_(std::move(root)) {}

HostToolsDevice::~HostToolsDevice() {
    for (auto& [handle, m] : mappings_) munmap(m.base, m.length);
    for (auto& [cpu, fd] : msrFds_) ::close(fd);
    if (portFd_ >= 0) ::close(portFd_);
    if (memFd_ >= 0) ::close(memFd_);
}

int HostToolsDevice::msrFile(int cpu, std::uint32_t& osError) {
    if (const auto it = msrFds_.find(cpu); it != msrFds_.end()) return it->second;
    const int fd = ::open(msrPath(root_, cpu).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        osError = osErrorOf(errno);
        return -1;
    }
    msrFds_[cpu] = fd;
    return fd;
}

int HostToolsDevice::sharedFile(int& fd, const char* path, std::uint32_t& osError) {
    if (fd >= 0) return fd;
    fd = ::open((root_ + path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) osError = osErrorOf(errno);
    return fd;
}

bool HostToolsDevice::control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                              std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) {
    bytesReturned = 0;
    osError = 0;
    if (code == kPstateTransition) {
        osError = kErrorNotSupported;
        return false;
    }
    const std::size_t size = requestSize(code);
    if (size == 0) {
        osError = kErrorInvalidFunction;
        return false;
    }
    if (!input || !output || inputSize < size || outputSize < size) {
        osError = kErrorInvalidParameter;
        return false;
    }
    const auto* in = static_cast<const std::uint8_t*>(input);
    std::vector<std::uint8_t> buffer(in, in + size);
    std::lock_guard lock(mutex_);
    if (!serve(code, buffer, osError)) return false;
    std::memcpy(output, buffer.data(), size);
    bytesReturned = static_cast<std::uint32_t>(size);
    return true;
}

bool HostToolsDevice::serve(std::uint32_t code, std::vector<std::uint8_t>& b, std::uint32_t& osError) {
    switch (code) {
    case kReadMsr:
    case kWriteMsr: {
        const int cpu = sched_getcpu();
        if (cpu < 0) {
            osError = kErrorGenFailure;
            return false;
        }
        const int fd = msrFile(cpu, osError);
        if (fd < 0) return false;
        const std::uint64_t msr = get(b, kMsrNumber);
        std::uint8_t value[8];
        if (code == kReadMsr) {
            // EIO: the processor has no such MSR.
            if (!fullRead(fd, value, 8, msr)) {
                osError = kErrorGenFailure;
                return false;
            }
            const std::uint64_t v = fromBytes(value, 8);
            set(b, kMsrLow, v & 0xFFFFFFFFu);
            set(b, kMsrHigh, v >> 32);
            return true;
        }
        toBytes(value, 8, get(b, kMsrHigh) << 32 | get(b, kMsrLow));
        if (!fullWrite(fd, value, 8, msr)) {
            osError = kErrorGenFailure;
            return false;
        }
        return true;
    }
    case kReadPort:
    case kWritePort: {
        const std::uint64_t width = get(b, kPortWidth);
        if (!validWidth(width)) {
            osError = kErrorInvalidParameter;
            return false;
        }
        const int fd = sharedFile(portFd_, "/dev/port", osError);
        if (fd < 0) return false;
        std::uint8_t value[4] = {};
        const std::uint64_t port = get(b, kPortNumber);
        if (code == kReadPort) {
            if (!fullRead(fd, value, width, port)) {
                osError = kErrorGenFailure;
                return false;
            }
            set(b, kPortValue, fromBytes(value, width));
            return true;
        }
        toBytes(value, width, get(b, kPortValue));
        if (!fullWrite(fd, value, width, port)) {
            osError = kErrorGenFailure;
            return false;
        }
        return true;
    }
    case kReadMemory:
    case kWriteMemory: {
        const std::uint64_t count = get(b, kBlockCount);
        if (count == 0 || count > 256) {
            set(b, kBlockStatus, kStatusBadRequest);
            return true;
        }
        const std::uint64_t address = get(b, kBlockHigh) << 32 | get(b, kBlockLow);
        if (code == kReadMemory) {
            set(b, kBlockStatus, readMemory(address, b.data() + kBlockData, count));
            return true;
        }
        std::uint32_t ignored = 0;
        const bool ok = sharedFile(memFd_, "/dev/mem", ignored) >= 0 &&
                        fullWrite(memFd_, b.data() + kBlockData, count, address);
        set(b, kBlockStatus, ok ? 0 : kStatusFailed);
        return true;
    }
    case kSearchMemory:
        set(b, kSearchStatus, search(b));
        return true;
    case kReadPci:
    case kWritePci: {
        std::uint32_t value = static_cast<std::uint32_t>(get(b, kPciValue));
        const std::uint16_t status = pci(code == kWritePci, 0, get(b, kPciBus), get(b, kPciDevice),
                                         get(b, kPciFunction), get(b, kPciRegister), get(b, kPciWidth), 256, value);
        if (code == kReadPci) set(b, kPciValue, status == 0 ? value : 0);
        set(b, kPciStatus, status);
        return true;
    }
    case kReadPciExt:
    case kWritePciExt: {
        std::uint32_t value = static_cast<std::uint32_t>(get(b, kExtValue));
        const std::uint16_t status =
            pci(code == kWritePciExt, static_cast<int>(get(b, kExtSegment)), get(b, kExtBus), get(b, kExtDevice),
                get(b, kExtFunction), get(b, kExtRegister), get(b, kExtWidth), 4096, value);
        if (code == kReadPciExt) set(b, kExtValue, status == 0 ? value : 0);
        set(b, kExtStatus, status);
        return true;
    }
    case kMapPhysical:
        set(b, kMapStatus, map(b));
        return true;
    case kUnmapPhysical:
        set(b, kMapStatus, unmap(b));
        return true;
    default:
        osError = kErrorInvalidFunction;
        return false;
    }
}

std::uint16_t HostToolsDevice::readMemory(std::uint64_t address, std::uint8_t* out, std::size_t length) {
    std::uint32_t ignored = 0;
    if (sharedFile(memFd_, "/dev/mem", ignored) < 0) return kStatusFailed;
    return fullRead(memFd_, out, length, address) ? 0 : kStatusFailed;
}

std::uint16_t HostToolsDevice::search(std::vector<std::uint8_t>& b) {
    set(b, kSearchFoundLow, 0);
    set(b, kSearchFoundHigh, 0);
    const std::uint64_t patternLength = get(b, kSearchPatternLength);
    const std::uint64_t wanted = get(b, kSearchReturn);
    const std::uint64_t range = get(b, kSearchRange);
    const std::uint64_t step = get(b, kSearchStep);
    if (patternLength > 256 || wanted > 8192) return kStatusBadRequest;
    // An empty pattern or a step of 0 finds nothing rather than everything or forever.
    if (patternLength == 0 || step == 0 || patternLength > range) return kStatusNotFound;
    const std::uint64_t start = get(b, kSearchStartHigh) << 32 | get(b, kSearchStartLow);
    const std::uint8_t* pattern = b.data() + kSearchPattern;
    const std::uint64_t lastOffset = range - patternLength;
    constexpr std::uint64_t kSlice = 64 * 1024;
    std::vector<std::uint8_t> slice(kSlice + patternLength);
    for (std::uint64_t base = 0; base <= lastOffset; base += kSlice) {
        const std::uint64_t end = std::min(lastOffset, base + kSlice - 1);
        std::uint64_t offset = (base + step - 1) / step * step;
        if (offset > end) continue;
        if (const std::uint16_t s = readMemory(start + base, slice.data(), end - base + patternLength); s != 0) {
            return s;
        }
        for (; offset <= end; offset += step) {
            if (std::memcmp(slice.data() + (offset - base), pattern, patternLength) != 0) continue;
            const std::uint64_t found = start + offset;
            if (wanted != 0) {
                if (const std::uint16_t s = readMemory(found, b.data() + kSearchOutput, wanted); s != 0) return s;
            }
            set(b, kSearchFoundLow, found & 0xFFFFFFFFu);
            set(b, kSearchFoundHigh, found >> 32);
            return 0;
        }
    }
    return kStatusNotFound;
}

std::uint16_t HostToolsDevice::map(std::vector<std::uint8_t>& b) {
    set(b, kMapStatus, 0);
    set(b, kMapHandle, 0);
    set(b, kMapAddress, 0);
    const std::uint64_t length = get(b, kMapLength);
    if (length == 0) return kStatusBadRequest;
    if (length > kMaxMapping) return kStatusTooLarge;
    std::uint32_t ignored = 0;
    if (sharedFile(memFd_, "/dev/mem", ignored) < 0) return kStatusFailed;
    const std::uint64_t address = get(b, kMapHigh) << 32 | get(b, kMapLow);
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t base = address & ~(page - 1);
    const std::uint64_t span = address - base + length;
    if (base > static_cast<std::uint64_t>(LLONG_MAX) - span) return kStatusBadRequest;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, memFd_, static_cast<off_t>(base));
    if (p == MAP_FAILED) return kStatusFailed;
    const std::uint64_t handle = nextHandle_++;
    mappings_[handle] = {p, static_cast<std::size_t>(span)};
    set(b, kMapHandle, handle);
    set(b, kMapAddress, reinterpret_cast<std::uintptr_t>(p) + (address - base));
    return 0;
}

std::uint16_t HostToolsDevice::unmap(const std::vector<std::uint8_t>& b) {
    const auto it = mappings_.find(get(b, kMapHandle));
    if (it == mappings_.end()) return kStatusUnknownHandle;
    munmap(it->second.base, it->second.length);
    mappings_.erase(it);
    return 0;
}

std::uint16_t HostToolsDevice::pci(bool write, int segment, std::uint64_t bus, std::uint64_t device,
                                   std::uint64_t function, std::uint64_t reg, std::uint64_t width,
                                   std::uint64_t space, std::uint32_t& value) {
    if (!validWidth(width) || reg + width > space) return kStatusBadRequest;
    if (device > 31 || function > 7) return kStatusNoFunction;
    char name[64];
    std::snprintf(name, sizeof name, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/config", static_cast<unsigned>(segment),
                  static_cast<unsigned>(bus), static_cast<unsigned>(device), static_cast<unsigned>(function));
    const int fd = ::open((root_ + name).c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kStatusNoFunction : kStatusFailed;
    std::uint8_t bytes[4] = {};
    bool ok = false;
    if (write) {
        toBytes(bytes, width, value);
        ok = fullWrite(fd, bytes, width, reg);
    } else {
        // A register past the end of the function's space (256 bytes for a
        // function without extended space) cannot be read.
        ok = fullRead(fd, bytes, width, reg);
        if (ok) value = static_cast<std::uint32_t>(fromBytes(bytes, width));
    }
    ::close(fd);
    return ok ? 0 : kStatusFailed;
}

} // namespace kestrune::platform
