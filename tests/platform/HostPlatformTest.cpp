#include "hw/DriverMsrAccess.h"
#include "hw/HardwareAccessError.h"
#include "platform/HostPlatform.h"
#include "ToolsServiceRig.h"

#include <cpuid.h>
#include <sched.h>

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

int lowestProcessor(AffinityMask mask) {
    for (int i = 0; i < kMaxProcessors; ++i) {
        if (mask & (AffinityMask{1} << i)) return i;
    }
    return 0;
}

TEST(ProcStat, ParsesPerProcessorLines) {
    const std::string text =
        "cpu  10 0 10 100 0 0 0 0 0 0\n"
        "cpu0 5 1 4 50 2 1 1 0 0 0\n"
        "cpu2 1 0 1 8\n"
        "intr 12345\n"
        "cpu\n";
    std::vector<ProcessorTimes> t;
    ASSERT_TRUE(parseProcStat(text, 100, t));
    ASSERT_EQ(t.size(), 3u);
    // 1 tick = 100000 units of 100 ns at USER_HZ 100.
    EXPECT_EQ(t[0].idle, 52 * 100000);
    EXPECT_EQ(t[0].kernel, (4 + 1 + 1 + 52) * 100000);
    EXPECT_EQ(t[0].user, 6 * 100000);
    EXPECT_EQ(t[1].kernel, 0) << "an offline processor has no line";
    EXPECT_EQ(t[2].idle, 8 * 100000);
}

TEST(ProcStat, RejectsTextWithoutProcessors) {
    std::vector<ProcessorTimes> t{{1, 2, 3}};
    EXPECT_FALSE(parseProcStat("intr 1\nctxt 2\n", 100, t));
    EXPECT_FALSE(parseProcStat("cpu0 x y z\n", 100, t));
    EXPECT_EQ(t.size(), 1u) << "left as it was";
}

TEST(ProcStat, KeepsEveryProcessorUpToTheLimit) {
    // A four-socket server of 48 cores, and a system beyond what a mask can address.
    for (const int processors : {48, kMaxProcessors, 80}) {
        std::string text = "cpu  1 0 1 1\n";
        for (int i = 0; i < processors; ++i) text += "cpu" + std::to_string(i) + " 1 0 1 " + std::to_string(i) + "\n";
        std::vector<ProcessorTimes> t;
        ASSERT_TRUE(parseProcStat(text, 100, t));
        ASSERT_EQ(t.size(), static_cast<std::size_t>(std::min(processors, kMaxProcessors))) << processors;
        EXPECT_EQ(t.back().idle, static_cast<std::int64_t>(t.size() - 1) * 100000) << processors;
    }
}

TEST(HostPlatform, MoreProcessorsThanMasksHoldAreToldOnce) {
    struct Row {
        long online;
        int handled;
        bool told;
    };
    const Row rows[] = {{0, 1, false}, {1, 1, false}, {48, 48, false}, {64, 64, false}, {65, 64, true},
                        {256, 64, true}};
    for (const Row& row : rows) {
        std::atomic<bool> told{false};
        testing::internal::CaptureStderr();
        EXPECT_EQ(handledProcessorCount(row.online, told), row.handled) << row.online;
        EXPECT_EQ(handledProcessorCount(row.online, told), row.handled) << row.online;
        const std::string err = testing::internal::GetCapturedStderr();
        if (!row.told) {
            EXPECT_EQ(err, "") << row.online;
            continue;
        }
        const std::string expected = "kestrune: this computer has " + std::to_string(row.online) +
                                     " processors, but ORV Kestrune can show at most 64: processors 64 to " +
                                     std::to_string(row.online - 1) + " are left out\n";
        EXPECT_EQ(err, expected) << "said once, however often it is asked";
    }
}

TEST(HostPlatform, RealHostAnswers) {
    HostPlatform host;
    EXPECT_GE(host.processorCount(), 1);
    EXPECT_TRUE(host.cpuidAvailable());
    const AffinityMask process = host.processAffinityMask();
    ASSERT_NE(process, 0u);
    const AffinityMask lowest = process & (~process + 1);
    EXPECT_NE(host.setThreadAffinityMask(lowest), 0u);
    EXPECT_EQ(host.setThreadAffinityMask(process), lowest);
    std::vector<ProcessorTimes> t;
    EXPECT_TRUE(host.processorTimes(t));
    EXPECT_GE(host.osMajorVersion(), 2);
}

AffinityMask kernelMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    AffinityMask mask = 0;
    for (int i = 0; i < kMaxProcessors; ++i) {
        if (CPU_ISSET(i, &set)) mask |= AffinityMask{1} << i;
    }
    return mask;
}

// CPUID leaf 1's initial APIC id, executed on processor `cpu` by moving there.
std::uint32_t apicIdOn(int cpu) {
    cpu_set_t saved, one;
    sched_getaffinity(0, sizeof saved, &saved);
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    sched_setaffinity(0, sizeof saved, &saved);
    return b >> 24;
}

std::uint64_t statusMsr(MsrAccess& msr, bool noPin) {
    std::uint32_t high = 0, low = 0;
    msr.read(test::FakeDeviceTree::kStatusMsr, high, low, 0, 0, noPin);
    return std::uint64_t{high} << 32 | low;
}

// Pinning does not move the thread: the masks the program reads back are the
// ones it set, the kernel's mask of the thread stays, and the hardware requests
// name the processor. CPUID alone moves it, the first time a processor is asked
// a leaf, and back when the thread sets its mask again.
TEST(HostPlatform, ThreadsKeepTheirMasksAndAreMovedOnlyForCpuid) {
    test::FakeDeviceTree tree("kestrune-pinning");
    HostPlatform host("/proc", "/sys/devices/system/cpu", tree.root().string(), (tree.root() / "none.sock").string());
    const AffinityMask process = host.processAffinityMask();
    const AffinityMask resting = kernelMask();
    int target = -1;
    for (int i = 0; i < test::FakeDeviceTree::kProcessors; ++i) {
        if (process & (AffinityMask{1} << i)) target = i;
    }
    if (target < 0 || process == (AffinityMask{1} << target)) GTEST_SKIP() << "needs two of processors 0-3";
    const AffinityMask one = AffinityMask{1} << target;

    CoreInfo core;
    core.osProcessorIndex = target;
    DriverMsrAccess msr(host, host, core);
    EXPECT_EQ(statusMsr(msr, false), 0x8000000000000000ull | static_cast<unsigned>(target));
    EXPECT_EQ(kernelMask(), resting) << "the access object's pin moved nothing";

    EXPECT_EQ(host.setThreadAffinityMask(one), process);
    EXPECT_EQ(kernelMask(), resting);
    EXPECT_EQ(host.requestProcessor(), target);
    EXPECT_EQ(statusMsr(msr, true), 0x8000000000000000ull | static_cast<unsigned>(target));

    const std::uint32_t apicId = apicIdOn(target);
    EXPECT_EQ(host.cpuid(1).ebx >> 24, apicId);
    EXPECT_EQ(kernelMask(), one) << "CPUID runs on the processor itself";
    EXPECT_EQ(host.setThreadAffinityMask(process), one) << "the mask set, not the kernel's";
    EXPECT_EQ(kernelMask(), resting) << "moved back";

    host.setThreadAffinityMask(one);
    EXPECT_EQ(host.cpuid(1).ebx >> 24, apicId);
    EXPECT_EQ(kernelMask(), resting) << "an answer known for the processor needs no move";
    host.setThreadAffinityMask(process);
    EXPECT_EQ(host.processAffinityMask(), process);
}

// The device files when this process may use them, else the service, else no device.
TEST(HostPlatform, OpensTheDeviceFilesElseTheServiceElseNothing) {
    test::FakeDeviceTree tree("kestrune-open-order");
    const std::string socket = (tree.root() / "toolsd.sock").string();
    const std::string none = (tree.root() / "nothing-here").string();
    test::ServiceThread service(socket, test::hostHardware(tree),
                                toolsd::ServicePolicy::fromSystem(tree.root().string()));
    CoreInfo core;
    core.osProcessorIndex = lowestProcessor(HostPlatform().processAffinityMask());
    const std::uint64_t expected = 0x8000000000000000ull | static_cast<unsigned>(core.osProcessorIndex);

    HostPlatform direct("/proc", "/sys/devices/system/cpu", tree.root().string(), none);
    {
        DriverMsrAccess msr(direct, direct, core);
        EXPECT_EQ(statusMsr(msr, false), expected);
        EXPECT_EQ(service.connections(), 0u);
    }
    HostPlatform served("/proc", "/sys/devices/system/cpu", none, socket);
    {
        DriverMsrAccess msr(served, served, core);
        EXPECT_EQ(statusMsr(msr, false), expected);
        EXPECT_EQ(service.connections(), 1u);
    }
    HostPlatform neither("/proc", "/sys/devices/system/cpu", none, none);
    try {
        DriverMsrAccess msr(neither, neither, core);
        ADD_FAILURE() << "opened a device that is not there";
    } catch (const HardwareAccessError& e) {
        EXPECT_STREQ(e.what(), "ORV Tools Driver failed to load.");
    }
    // A service without the hardware says so when greeted, and the device is missing too.
    toolsd::ServiceOptions noHardware;
    noHardware.deviceState = [] { return kErrorFileNotFound; };
    test::ServiceThread empty((tree.root() / "empty.sock").string(), test::hostHardware(tree),
                              toolsd::ServicePolicy::fromSystem(tree.root().string()), noHardware);
    HostPlatform served2("/proc", "/sys/devices/system/cpu", none, empty.socket());
    EXPECT_THROW(DriverMsrAccess(served2, served2, core), HardwareAccessError);
}

} // namespace
} // namespace kestrune::platform
