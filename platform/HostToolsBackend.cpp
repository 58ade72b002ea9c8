#include "platform/HostToolsBackend.h"

#include "platform/ToolsDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrune::platform {

namespace {

std::uint64_t fromBytes(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

void toBytes(std::uint8_t* p, std::size_t n, std::uint64_t v) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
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

// /dev/mem mapped into this process, whole pages around what was asked for.
class HostMapping final : public PhysicalMapping {
public:
    HostMapping(void* base, std::size_t length, std::uint64_t lead) : base_(base), length_(length), lead_(lead) {}
    ~HostMapping() override { unmap(); }
    HostMapping(const HostMapping&) = delete;
    HostMapping& operator=(const HostMapping&) = delete;

    std::uint64_t address() const override { return reinterpret_cast<std::uintptr_t>(base_) + lead_; }
    void unmap() override {
        if (base_) munmap(base_, length_);
        base_ = nullptr;
    }

private:
    void* base_;
    std::size_t length_;
    std::uint64_t lead_;  // bytes between the page's start and the address asked for
};

} // namespace

std::optional<HostToolsBackend::ConfigPortTarget> HostToolsBackend::configPortTarget(std::uint32_t address,
                                                                                   std::uint16_t port) {
    if ((address & 0x80000000u) == 0 || port < kConfigDataPort || port > kConfigDataPort + 3) return std::nullopt;
    ConfigPortTarget t;
    t.where.bus = static_cast<std::uint8_t>(address >> 16);
    t.where.device = static_cast<std::uint8_t>((address >> 11) & 0x1F);
    t.where.function = static_cast<std::uint8_t>((address >> 8) & 0x7);
    t.reg = static_cast<std::uint16_t>(((address >> 24) & 0xF) << 8 | (address & 0xFC) | (port - kConfigDataPort));
    return t;
}

int HostToolsBackend::currentProcessor() {
    return sched_getcpu();
}

std::unique_ptr<HostToolsBackend> HostToolsBackend::open(const std::string& root, std::uint32_t& osError,
                                                         ProcessorSource processor) {
    const std::vector<int> cpus = cpuNumbers(root);
    if (cpus.empty()) {
        osError = kErrorFileNotFound;
        return nullptr;
    }
    auto backend = std::make_unique<HostToolsBackend>(root, std::move(processor));
    // Every processor's MSR file must open, but only the first stays open here: the
    // program holds a connection per access object and core, and keeping every file
    // of every processor open in each would run out of descriptors on larger machines.
    // The others open when a call first runs on their processor.
    if (backend->openMsrFile(cpus.front(), osError) < 0) return nullptr;
    for (std::size_t i = 1; i < cpus.size(); ++i) {
        const int fd = ::open(msrPath(root, cpus[i]).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            osError = osErrorOf(errno);
            return nullptr;
        }
        ::close(fd);
    }
    osError = 0;
    return backend;
}

HostToolsBackend::HostToolsBackend(std::string root, ProcessorSource processor)
    : root_(std::move(root)), processor_(processor ? std::move(processor) : currentProcessor) {}

HostToolsBackend::~HostToolsBackend() {
    for (auto& [cpu, fd] : msrFds_) ::close(fd);
    if (memFd_ >= 0) ::close(memFd_);
}

int HostToolsBackend::openMsrFile(int cpu, std::uint32_t& osError) {
    if (const auto it = msrFds_.find(cpu); it != msrFds_.end()) return it->second;
    const int fd = ::open(msrPath(root_, cpu).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        osError = osErrorOf(errno);
        return -1;
    }
    msrFds_[cpu] = fd;
    return fd;
}

int HostToolsBackend::msrFile(std::uint32_t& osError) {
    const int cpu = processor_();
    if (cpu < 0 || cpu >= 65536) {
        osError = kErrorGenFailure;
        return -1;
    }
    return openMsrFile(cpu, osError);
}

int HostToolsBackend::sharedFile(int& fd, const char* path, std::uint32_t& osError) {
    if (fd >= 0) return fd;
    fd = ::open((root_ + path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) osError = osErrorOf(errno);
    return fd;
}

std::uint32_t HostToolsBackend::readMsr(std::uint32_t msr, std::uint64_t& value) {
    std::uint32_t osError = 0;
    const int fd = msrFile(osError);
    if (fd < 0) return osError;
    std::uint8_t bytes[8];
    // EIO: the processor has no such MSR.
    if (!fullRead(fd, bytes, 8, msr)) return kErrorGenFailure;
    value = fromBytes(bytes, 8);
    return 0;
}

std::uint32_t HostToolsBackend::writeMsr(std::uint32_t msr, std::uint64_t value) {
    std::uint32_t osError = 0;
    const int fd = msrFile(osError);
    if (fd < 0) return osError;
    std::uint8_t bytes[8];
    toBytes(bytes, 8, value);
    return fullWrite(fd, bytes, 8, msr) ? 0 : kErrorGenFailure;
}

std::uint32_t HostToolsBackend::readPort(std::uint16_t port, int width, std::uint32_t& value) {
    if (port == kConfigAddressPort && width == 4) {
        value = configAddress_;
        return 0;
    }
    if (port < kConfigDataPort || port + width > kConfigDataPort + 4) return kErrorAccessDenied;
    const auto target = configPortTarget(configAddress_, port);
    const std::uint32_t none = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    if (!target) {
        value = none;  // no configuration cycle: nothing answers
        return 0;
    }
    const AccessResult result = pci(false, target->where, target->reg, width, value);
    if (result == AccessResult::NoFunction) value = none;
    return result == AccessResult::Failed ? kErrorGenFailure : 0;
}

std::uint32_t HostToolsBackend::writePort(std::uint16_t port, int width, std::uint32_t value) {
    if (port == kConfigAddressPort && width == 4) {
        configAddress_ = value & ~0x70000000u;  // reserved bits 30:28 are not kept
        return 0;
    }
    if (port < kConfigDataPort || port + width > kConfigDataPort + 4) return kErrorAccessDenied;
    const auto target = configPortTarget(configAddress_, port);
    if (!target) return 0;
    const AccessResult result = pci(true, target->where, target->reg, width, value);
    return result == AccessResult::Failed ? kErrorGenFailure : 0;
}

AccessResult HostToolsBackend::readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length) {
    std::uint32_t ignored = 0;
    if (sharedFile(memFd_, "/dev/mem", ignored) < 0) return AccessResult::Failed;
    return fullRead(memFd_, out, length, address) ? AccessResult::Done : AccessResult::Failed;
}

AccessResult HostToolsBackend::writePhysical(std::uint64_t address, const std::uint8_t* in, std::size_t length) {
    std::uint32_t ignored = 0;
    if (sharedFile(memFd_, "/dev/mem", ignored) < 0) return AccessResult::Failed;
    return fullWrite(memFd_, in, length, address) ? AccessResult::Done : AccessResult::Failed;
}

std::unique_ptr<PhysicalMapping> HostToolsBackend::mapPhysical(std::uint64_t address, std::uint32_t length,
                                                               AccessResult& why) {
    std::uint32_t ignored = 0;
    why = AccessResult::Failed;
    if (sharedFile(memFd_, "/dev/mem", ignored) < 0) return nullptr;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t base = address & ~(page - 1);
    const std::uint64_t span = address - base + length;
    if (base > static_cast<std::uint64_t>(LLONG_MAX) - span) {
        why = AccessResult::OutOfReach;
        return nullptr;
    }
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, memFd_, static_cast<off_t>(base));
    if (p == MAP_FAILED) return nullptr;
    why = AccessResult::Done;
    return std::make_unique<HostMapping>(p, static_cast<std::size_t>(span), address - base);
}

AccessResult HostToolsBackend::readPci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t& value) {
    return pci(false, where, reg, width, value);
}

AccessResult HostToolsBackend::writePci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t value) {
    return pci(true, where, reg, width, value);
}

AccessResult HostToolsBackend::pci(bool write, PciFunctionAddress where, std::uint16_t reg, int width,
                                   std::uint32_t& value) {
    char name[64];
    std::snprintf(name, sizeof name, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/config", unsigned{where.segment},
                  unsigned{where.bus}, unsigned{where.device}, unsigned{where.function});
    const int fd = ::open((root_ + name).c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? AccessResult::NoFunction : AccessResult::Failed;
    std::uint8_t bytes[4] = {};
    const auto n = static_cast<std::size_t>(std::clamp(width, 1, 4));
    bool ok = false;
    if (write) {
        toBytes(bytes, n, value);
        ok = fullWrite(fd, bytes, n, reg);
    } else {
        // A register past the end of the function's space (256 bytes for a
        // function without extended space) cannot be read.
        ok = fullRead(fd, bytes, n, reg);
        if (ok) value = static_cast<std::uint32_t>(fromBytes(bytes, n));
    }
    ::close(fd);
    return ok ? AccessResult::Done : AccessResult::Failed;
}

std::uint32_t HostToolsBackend::pstateTransition(std::uint32_t, std::uint32_t, std::uint32_t&) {
    return kErrorNotSupported;
}

} // namespace kestrune::platform
