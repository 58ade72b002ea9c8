#pragma once

// The tools service in a thread of the test, on a socket in a temporary
// folder, and the fake device tree (a folder standing in for /dev, /proc and
// /sys) that HostToolsBackend and the service's policy read.

#include "platform/HostToolsBackend.h"
#include "platform/ToolsDeviceOpener.h"
#include "platform/ToolsSocketDevice.h"
#include "toolsd/ServicePolicy.h"
#include "toolsd/ToolsService.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::test {

namespace fs = std::filesystem;

// A file of `size` bytes (sparse where nothing is written) with `bytes` at `offset`.
inline void writeFileAt(const fs::path& path, std::uint64_t size, std::uint64_t offset,
                        const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (size) {
        [[maybe_unused]] const int truncated = ftruncate(fd, static_cast<off_t>(size));
    }
    if (!bytes.empty()) {
        [[maybe_unused]] const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    }
    ::close(fd);
}

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

inline std::vector<std::uint8_t> littleEndian(std::uint64_t v, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

inline std::vector<std::uint8_t> readFileAt(const fs::path& path, std::uint64_t offset, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || pread(fd, out.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) out.clear();
    if (fd >= 0) ::close(fd);
    return out;
}

// A machine of four processors as the kernel's files show it, every file
// readable by root alone:
//   MSRs       C001_0071h = 8000_0000_0000_000Nh on processor N, P-state 0's
//              definition, the northbridge configuration
//   memory     the root pointer at F0010h; RAM at 1 MiB; ACPI tables at 2 MiB and
//              (named only by the firmware's map) at 5 MiB; a reserved range at
//              3 MiB whose first page a device claimed, with the RSDT, FACP and
//              FACS in it; an ECAM window of bus 0 at 16 MiB, where 00:18.3 and
//              00:02.0 have their ids
//   PCI        00:18.3, 00:18.4 (extended space) and 00:02.0
//   processors family 10h of the program's vendor, in /proc/cpuinfo
class FakeDeviceTree {
public:
    static constexpr std::uint32_t kStatusMsr = 0xC0010071;
    static constexpr std::uint64_t kDefinition0 = 0x800001B10000380Eull;
    static constexpr std::uint64_t kNorthBridgeConfig = 0x0000000200000000ull;
    static constexpr std::uint64_t kEcamBase = 0x1000000;
    static constexpr std::uint64_t kNorthBridgeF3 = kEcamBase + (0x18 << 15 | 3 << 12);
    static constexpr std::uint64_t kOtherFunction = kEcamBase + (0x02 << 15);
    static constexpr int kProcessors = 4;
    static constexpr std::uint64_t kRsdt = 0x302000;  // 40 bytes
    static constexpr std::uint64_t kFacp = 0x304000;  // 148 bytes
    static constexpr std::uint64_t kFacs = 0x306000;  // 64 bytes

    explicit FakeDeviceTree(const std::string& name) {
        root_ = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        fs::remove_all(root_);
        for (int cpu = 0; cpu < kProcessors; ++cpu) {
            const fs::path msr = root_ / "dev/cpu" / std::to_string(cpu) / "msr";
            writeFileAt(msr, 0xC0011000, kStatusMsr, littleEndian(0x8000000000000000ull | unsigned(cpu), 8));
            writeFileAt(msr, 0, 0xC0010064, littleEndian(kDefinition0, 8));
            writeFileAt(msr, 0, 0xC001001F, littleEndian(kNorthBridgeConfig, 8));
        }
        writeText(root_ / "proc/cpuinfo", cpuinfo("AuthenticORV", 16));
        writeFileAt(root_ / "dev/port", 0x10000, 0, {});
        const fs::path mem = root_ / "dev/mem";
        // The root pointer names the RSDT, which lists the FACP, which names the
        // DSDT (among the ACPI tables) and the FACS: all but the DSDT in the reserved range.
        writeFileAt(mem, kEcamBase + (1 << 20), 0xF0010, {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' ', 0xE5});
        writeFileAt(mem, 0, 0xF0010 + 16, littleEndian(kRsdt, 4));
        writeFileAt(mem, 0, kRsdt, {'R', 'S', 'D', 'T', 40, 0, 0, 0});
        writeFileAt(mem, 0, kRsdt + 36, littleEndian(kFacp, 4));
        writeFileAt(mem, 0, kFacp, {'F', 'A', 'C', 'P', 148, 0, 0, 0});
        writeFileAt(mem, 0, kFacp + 36, littleEndian(kFacs, 4));
        writeFileAt(mem, 0, kFacp + 40, littleEndian(0x200000, 4));
        writeFileAt(mem, 0, kFacs, {'F', 'A', 'C', 'S', 64, 0, 0, 0});
        writeFileAt(mem, 0, 0x200000, {'D', 'S', 'D', 'T'});
        writeFileAt(mem, 0, kNorthBridgeF3, littleEndian(0x12031022, 4));
        writeFileAt(mem, 0, kOtherFunction, littleEndian(0x12348086, 4));
        writeFileAt(mem, 0, kOtherFunction + 0x10, littleEndian(0xFEB00000, 4));
        writeText(root_ / "proc/iomem",
                  "00000000-00000fff : Reserved\n"
                  "00001000-0009fbff : System RAM\n"
                  "000a0000-000bffff : PCI Bus 0000:00\n"
                  "000f0000-000fffff : System ROM\n"
                  "00100000-001fffff : System RAM\n"
                  "  00100000-00100fff : Kernel code\n"
                  "00200000-0020ffff : ACPI Tables\n"
                  "00300000-0030ffff : Reserved\n"
                  "  00300000-00300fff : pnp 00:01\n"
                  "01000000-010fffff : Reserved\n"
                  "  01000000-010fffff : PCI MMCONFIG 0000 [bus 00-00]\n");
        const fs::path memmap = root_ / "sys/firmware/memmap/0";
        writeText(memmap / "start", "0x500000\n");
        writeText(memmap / "end", "0x50ffff\n");
        writeText(memmap / "type", "ACPI Tables\n");
        std::vector<std::uint8_t> mcfg(60, 0);
        std::memcpy(mcfg.data(), "MCFG", 4);
        mcfg[4] = 60;
        const auto base = littleEndian(kEcamBase, 8);
        std::memcpy(mcfg.data() + 44, base.data(), 8);
        writeFileAt(root_ / "sys/firmware/acpi/tables/MCFG", 0, 0, mcfg);
        writeFileAt(pci("0000:00:18.3"), 256, 0, littleEndian(0x12031022, 4));
        writeFileAt(pci("0000:00:18.3"), 0, 0xE8, littleEndian(0x11223344, 4));
        writeFileAt(pci("0000:00:18.4"), 4096, 0x1C4, littleEndian(0xAABBCCDD, 4));
        writeFileAt(pci("0000:00:02.0"), 256, 0, littleEndian(0x12348086, 4));
        writeFileAt(pci("0000:00:02.0"), 0, 0x10, littleEndian(0xFEB00000, 4));
    }
    ~FakeDeviceTree() { fs::remove_all(root_); }
    FakeDeviceTree(const FakeDeviceTree&) = delete;
    FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

    // /proc/cpuinfo of kProcessors processors of `vendor` and (decimal) `family`.
    static std::string cpuinfo(const std::string& vendor, int family) {
        std::string text;
        for (int cpu = 0; cpu < kProcessors; ++cpu) {
            text += "processor\t: " + std::to_string(cpu) + "\nvendor_id\t: " + vendor +
                    "\ncpu family\t: " + std::to_string(family) + "\nmodel\t\t: 4\n\n";
        }
        return text;
    }

    const fs::path& root() const { return root_; }
    fs::path msr(int cpu) const { return root_ / "dev/cpu" / std::to_string(cpu) / "msr"; }
    fs::path pci(const std::string& name) const { return root_ / "sys/bus/pci/devices" / name / "config"; }

private:
    fs::path root_;
};

// A listening Unix stream socket at `path` (any file there is replaced).
inline int listenOn(const std::string& path) {
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A raw connection to a socket, for clients that misbehave.
inline int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The service in a thread of its own. The hardware is made by `makeHardware`
// over the service's request context, as kestrune-toolsd makes it.
class ServiceThread {
public:
    using HardwareMaker = std::function<std::unique_ptr<platform::ToolsDeviceBackend>(toolsd::RequestContext&)>;

    ServiceThread(const std::string& socketPath, const HardwareMaker& makeHardware, toolsd::ServicePolicy policy,
                  toolsd::ServiceOptions options = {})
        : socket_(socketPath), policy_(std::move(policy)) {
        hardware_ = makeHardware(context_);
        if (options.group == 0) options.group = getgid();
        service_ = std::make_unique<toolsd::ToolsService>(listenOn(socketPath), *hardware_, policy_, context_, options,
                                                           [this](const std::string& line) {
                                                               std::lock_guard lock(mutex_);
                                                               log_.push_back(line);
                                                           });
        thread_ = std::thread([this] { ran_ = service_->run(); });
    }
    ~ServiceThread() {
        service_->stop();
        thread_.join();
        service_.reset();
        ::unlink(socket_.c_str());
    }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    const std::string& socket() const { return socket_; }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::size_t connections() const { return service_->connectionCount(); }

private:
    std::string socket_;
    toolsd::RequestContext context_;
    std::unique_ptr<platform::ToolsDeviceBackend> hardware_;
    toolsd::ServicePolicy policy_;
    std::unique_ptr<toolsd::ToolsService> service_;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    bool ran_ = false;
    std::thread thread_;
};

// The fake tree's hardware behind the service, as kestrune-toolsd has it.
inline ServiceThread::HardwareMaker hostHardware(const FakeDeviceTree& tree) {
    return [root = tree.root().string()](toolsd::RequestContext& context) {
        return std::make_unique<platform::HostToolsBackend>(root, [&context] { return context.processor; });
    };
}

// Connections to the service, for access objects and raw clients in the test;
// requests are for processor `processor`.
class ServiceOpener final : public platform::ToolsDeviceOpener {
public:
    explicit ServiceOpener(std::string socket) : socket_(std::move(socket)) {}
    int processor = 0;
    std::unique_ptr<platform::ToolsDevice> openToolsDevice(std::string_view, std::uint32_t& osError) override {
        return platform::ToolsSocketDevice::connect(socket_, [this] { return processor; }, osError);
    }

private:
    std::string socket_;
};

// Waits (bounded) until `done` holds; the service works in its own thread.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

} // namespace kestrune::test
