#include "hw/DriverIoPortAccess.h"
#include "hw/DriverMmioAccess.h"
#include "hw/DriverPciConfigAccess.h"
#include "hw/DriverPhysicalMemoryAccess.h"
#include "hw/HardwareAccessError.h"
#include "hw/ToolsDriverClient.h"
#include "platform/HostToolsBackend.h"
#include "platform/ToolsDeviceServer.h"
#include "ToolsFakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using platform::HostToolsBackend;
using platform::ToolsDeviceServer;

// A connection to the host tools device under `root`, as HostPlatform opens one.
std::unique_ptr<platform::ToolsDevice> openDevice(const std::string& root, std::uint32_t& error) {
    auto backend = HostToolsBackend::open(root, error);
    if (!backend) return nullptr;
    return std::make_unique<ToolsDeviceServer>(std::move(backend));
}

constexpr std::uint32_t kMsr = 0xC0010064;

// A file of `size` bytes (sparse where nothing is written) with `bytes` at `offset`.
void writeAt(const fs::path& path, std::uint64_t size, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0) << path;
    if (size) {
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    }
    if (!bytes.empty()) {
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
}

std::vector<std::uint8_t> readAt(const fs::path& path, std::uint64_t offset, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || pread(fd, out.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) out.clear();
    if (fd >= 0) ::close(fd);
    return out;
}

std::vector<std::uint8_t> le(std::uint64_t v, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    }
    return cpus;
}

bool pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// A tree of ordinary files standing in for /dev and /sys.
class HostToolsBackendTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kestrune-host-tree-" + std::to_string(getpid()));
        fs::remove_all(root_);
        cpus_ = allowedCpus();
        ASSERT_FALSE(cpus_.empty());
        for (int cpu : cpus_) {
            // The MSR number is the file offset; past the file's end there is no MSR.
            writeAt(msrFile(cpu), 0xC0011000, kMsr, le(0x8000000000000000u | static_cast<unsigned>(cpu), 8));
        }
        writeAt(root_ / "dev/port", 0x10000, 0x80, {0x12, 0x34});
        writeAt(root_ / "dev/mem", 2u << 20, 0xF0010, {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' ', 0xE5});
        writeAt(root_ / "dev/mem", 0, 0x1F0000, le(0x12345678, 4));
        writeAt(pciConfig("0000:00:18.3"), 256, 0, le(0x12031022, 4));
        writeAt(pciConfig("0000:00:18.4"), 4096, 0x1C4, le(0xAABBCCDD, 4));
        ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);

        platform_.makeDevice = [this](std::uint32_t& error) -> std::unique_ptr<platform::ToolsDevice> {
            return openDevice(root_.string(), error);
        };
    }
    void TearDown() override {
        sched_setaffinity(0, sizeof saved_, &saved_);
        fs::remove_all(root_);
    }

    fs::path msrFile(int cpu) const { return root_ / "dev/cpu" / std::to_string(cpu) / "msr"; }
    fs::path pciConfig(const std::string& name) const { return root_ / "sys/bus/pci/devices" / name / "config"; }

    fs::path root_;
    std::vector<int> cpus_;
    cpu_set_t saved_{};
    test::FakeToolsPlatform platform_;
};

TEST_F(HostToolsBackendTree, IsPresentOnlyWithTheMsrFiles) {
    std::uint32_t error = 0;
    EXPECT_TRUE(HostToolsBackend::open(root_.string(), error));
    EXPECT_EQ(error, 0u);

    EXPECT_FALSE(HostToolsBackend::open((root_ / "nowhere").string(), error));
    EXPECT_EQ(error, platform::kErrorFileNotFound);

    fs::remove(msrFile(cpus_.back()));
    EXPECT_FALSE(HostToolsBackend::open(root_.string(), error)) << "one processor's MSR file missing";
    EXPECT_EQ(error, platform::kErrorFileNotFound);
    EXPECT_THROW({ DriverIoPortAccess ports(platform_, platform_, CoreInfo{}); }, HardwareAccessError);

    if (geteuid() != 0) {  // the superuser may open any file, so only others can see the refusal
        writeAt(msrFile(cpus_.back()), 8, 0, {});
        fs::permissions(msrFile(cpus_.back()), fs::perms::owner_read);
        EXPECT_FALSE(HostToolsBackend::open(root_.string(), error));
        EXPECT_EQ(error, platform::kErrorAccessDenied);
    }
}

TEST_F(HostToolsBackendTree, MsrsComeFromTheProcessorTheThreadRunsOn) {
    ToolsDriverClient client(platform_);
    ASSERT_TRUE(client.open());
    for (int cpu : cpus_) {
        SCOPED_TRACE(cpu);
        ASSERT_TRUE(pinTo(cpu));
        std::uint64_t value = 0;
        ASSERT_TRUE(client.readMsr(kMsr, 0, 0, value));
        EXPECT_EQ(value, 0x8000000000000000u | static_cast<unsigned>(cpu));
        ASSERT_TRUE(client.writeMsr(0x10, 0, 0, 0x44332211, static_cast<std::uint32_t>(cpu)));
        EXPECT_EQ(readAt(msrFile(cpu), 0x10, 8), le(std::uint64_t{static_cast<unsigned>(cpu)} << 32 | 0x44332211, 8));
    }
    std::uint64_t value = 1;
    DriverCallStatus st;
    EXPECT_FALSE(client.readMsr(0xC0020000, 0, 0, value, &st)) << "no such MSR";
    EXPECT_EQ(st.win32Error, platform::kErrorGenFailure);
    std::uint32_t reached = 0;
    EXPECT_FALSE(client.pstateTransition(0, 0x0C, reached, &st));
    EXPECT_EQ(st.win32Error, platform::kErrorNotSupported);
}

// The configuration ports are served as the PCI configuration accesses they
// name; no port, and no other port, is ever reached.
TEST_F(HostToolsBackendTree, TheConfigurationPortsAreConfigurationFileAccesses) {
    ToolsDriverClient client(platform_);
    ASSERT_TRUE(client.open());
    const auto in = [&](std::uint16_t port, int width) {
        std::uint32_t v = 0;
        DriverCallStatus st;
        bool ok = false;
        if (width == 4) {
            ok = client.readPort32(port, v, &st);
        } else if (width == 2) {
            std::uint16_t w = 0;
            ok = client.readPort16(port, w, &st);
            v = w;
        } else {
            std::uint8_t b = 0;
            ok = client.readPort8(port, b, &st);
            v = b;
        }
        return ok && st.driverStatus == 0 ? std::optional<std::uint32_t>(v) : std::nullopt;
    };
    const auto out32 = [&](std::uint16_t port, std::uint32_t v) { return client.writePort32(port, v); };
    ASSERT_TRUE(out32(0xCF8, 0x8000C300));
    EXPECT_EQ(in(0xCFC, 4), 0x12031022u);
    EXPECT_EQ(in(0xCFE, 2), 0x1203u);
    EXPECT_EQ(in(0xCFF, 1), 0x12u);
    // Register bits 11:8 in address bits 27:24; the reserved bits 30:28 are dropped.
    ASSERT_TRUE(out32(0xCF8, 0xF100C4C4));
    EXPECT_EQ(in(0xCF8, 4), 0x8100C4C4u);
    EXPECT_EQ(in(0xCFC, 4), 0xAABBCCDDu);
    ASSERT_TRUE(client.writePort16(0xCFE, 0x0102));
    EXPECT_EQ(readAt(pciConfig("0000:00:18.4"), 0x1C4, 4), le(0x0102CCDD, 4));
    ASSERT_TRUE(out32(0xCF8, 0x8000C500));
    EXPECT_EQ(in(0xCFC, 4), 0xFFFFFFFFu) << "no such function";
    ASSERT_TRUE(out32(0xCF8, 0x0000C300));
    EXPECT_EQ(in(0xCFC, 4), 0xFFFFFFFFu) << "no configuration cycle without bit 31";
    EXPECT_EQ(in(0x80, 1), std::nullopt);
    EXPECT_EQ(in(0xCF9, 1), std::nullopt) << "the reset control beside the address port";
    EXPECT_FALSE(client.writePort8(0x80, 0xAB));
    EXPECT_EQ(readAt(root_ / "dev/port", 0x80, 2), (std::vector<std::uint8_t>{0x12, 0x34}));
}

TEST_F(HostToolsBackendTree, MemoryGoesThroughItsDeviceFile) {

    DriverPhysicalMemoryAccess memory(platform_, platform_, CoreInfo{});
    std::uint8_t bytes[4] = {};
    ASSERT_TRUE(memory.read(0, 0xF0010, bytes, 4, true));
    EXPECT_EQ(bytes[0], 'R');
    std::uint32_t found = 0;
    std::uint8_t out[9] = {};
    ASSERT_TRUE(memory.search(0xE0000, 0x1FFFF, "RSD PTR ", 8, 16, out, 9, found, true));
    EXPECT_EQ(found, 0xF0010u);
    EXPECT_EQ(out[8], 0xE5);
    EXPECT_FALSE(memory.search(0xE0000, 0x1FFFF, "RSD PTR ", 8, 0, out, 9, found, true));
    EXPECT_FALSE(memory.search(0xE0000, 0x100, "RSD PTR ", 8, 16, out, 9, found, true));
    const std::uint8_t patch[2] = {0xAA, 0xBB};
    ASSERT_TRUE(memory.write(0, 0x100, patch, 2, true));
    EXPECT_EQ(readAt(root_ / "dev/mem", 0x100, 2), (std::vector<std::uint8_t>{0xAA, 0xBB}));

    DriverMmioAccess mmio(platform_, platform_, CoreInfo{});
    std::uint32_t value = 0;
    ASSERT_TRUE(mmio.read32(0, 0x1F0000, value, true));
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_TRUE(mmio.write32(0, 0x1F0004, 0xCAFEF00D, true));
    EXPECT_EQ(readAt(root_ / "dev/mem", 0x1F0004, 4), le(0xCAFEF00D, 4));
    std::uint64_t mapped = 0, handle = 0;
    EXPECT_EQ(mmio.map(0, 0, ToolsDeviceServer::kMaxMapping + 1, mapped, handle, 0),
              ToolsDeviceServer::kStatusTooLarge);
    EXPECT_EQ(mmio.unmap(0, 0, 12345, 0), ToolsDeviceServer::kStatusUnknownHandle);
}

TEST_F(HostToolsBackendTree, PciComesFromTheConfigurationFiles) {
    DriverPciConfigAccess pci(platform_);
    EXPECT_TRUE(pci.devicePresent(0, 0x18, 3));
    EXPECT_FALSE(pci.devicePresent(0, 0x18, 5));
    std::uint32_t d = 0;
    ASSERT_TRUE(pci.read32(0, 0x18, 3, 0, d));
    EXPECT_EQ(d, 0x12031022u);
    std::uint16_t w = 0;
    ASSERT_TRUE(pci.read16(0, 0x18, 3, 2, w));
    EXPECT_EQ(w, 0x1203);
    EXPECT_FALSE(pci.extRead32(0, 0, 0x18, 3, 0x1C4, d)) << "this function has no extended space";
    ASSERT_TRUE(pci.extRead32(0, 0, 0x18, 4, 0x1C4, d));
    EXPECT_EQ(d, 0xAABBCCDDu);
    ASSERT_TRUE(pci.extWrite16(0, 0, 0x18, 4, 0x1C6, 0x0102));
    EXPECT_EQ(readAt(pciConfig("0000:00:18.4"), 0x1C4, 4), le(0x0102CCDD, 4));
}

// This machine's PCI functions as sysfs shows them, compared with lspci's own reading.
TEST(HostToolsBackend, ReadsThisMachinesPciFunctionsAsLspciDoes) {
    if (!fs::is_directory("/sys/bus/pci/devices")) GTEST_SKIP() << "no /sys/bus/pci/devices on this machine";
    FILE* pipe = popen("lspci -Dn 2>/dev/null", "r");
    if (!pipe) GTEST_SKIP() << "cannot run lspci";
    std::vector<std::string> lines;
    char line[512];
    while (lines.size() < 4096 && std::fgets(line, sizeof line, pipe)) lines.emplace_back(line);
    const int status = pclose(pipe);
    if (status != 0 || lines.empty()) GTEST_SKIP() << "lspci (pciutils) is not installed or lists no function";

    struct Function {
        std::string line;
        unsigned segment, bus, device, function, vendor, id;
    };
    std::vector<Function> functions;
    for (const std::string& l : lines) {
        // "0000:00:1f.3 0403: 8086:a348 (rev 10)"
        Function f{l, 0, 0, 0, 0, 0, 0};
        unsigned cls = 0;
        if (std::sscanf(l.c_str(), "%x:%x:%x.%x %x: %x:%x", &f.segment, &f.bus, &f.device, &f.function, &cls,
                        &f.vendor, &f.id) == 7) {
            functions.push_back(f);
        }
    }
    if (functions.empty()) GTEST_SKIP() << "lspci listed no function this test could parse";
    char first[64];
    std::snprintf(first, sizeof first, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/config", functions[0].segment,
                  functions[0].bus, functions[0].device, functions[0].function);
    if (access(first, R_OK) != 0) GTEST_SKIP() << first << " cannot be read here";

    test::FakeToolsPlatform platform;
    platform.makeDevice = [](std::uint32_t&) -> std::unique_ptr<platform::ToolsDevice> {
        // The real files; reading PCI needs no MSR files.
        return std::make_unique<ToolsDeviceServer>(std::make_unique<HostToolsBackend>(""));
    };
    ToolsDriverClient client(platform);
    ASSERT_TRUE(client.open());
    int compared = 0;
    for (const Function& f : functions) {
        SCOPED_TRACE(f.line);
        std::uint32_t value = 0;
        DriverCallStatus st;
        ASSERT_TRUE(client.readPciExt32(static_cast<std::uint8_t>(f.segment), static_cast<std::uint8_t>(f.bus),
                                        static_cast<std::uint8_t>(f.device), static_cast<std::uint8_t>(f.function), 0,
                                        value, &st));
        ASSERT_EQ(st.driverStatus, 0);
        EXPECT_EQ(value & 0xFFFF, f.vendor);
        EXPECT_EQ(value >> 16, f.id);
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "lspci listed no function this test could parse";
    RecordProperty("functions", compared);
}

} // namespace
} // namespace kestrune
