// The program's way to the hardware on a real host, in a few lines, for tests
// that run it as another user: the host platform over a device tree and the
// service's socket, and one MSR read through the access object, pinned to its
// processor as the program pins.
//
// usage: kestrune_toolsd_probe DEVICE_ROOT SOCKET PROCESSOR
// Prints "uid N", then "C0010071 = <hex>" (exit 0) or the start-up's message (exit 1).

#include "hw/DriverMsrAccess.h"
#include "hw/HardwareAccessError.h"
#include "platform/HostPlatform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace kestrune;
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestrune_toolsd_probe DEVICE_ROOT SOCKET PROCESSOR\n");
        return 64;
    }
    std::printf("uid %u\n", static_cast<unsigned>(getuid()));
    platform::HostPlatform host("/proc", "/sys/devices/system/cpu", argv[1], argv[2]);
    CoreInfo core;
    core.osProcessorIndex = std::atoi(argv[3]);
    try {
        DriverMsrAccess msr(host, host, core);
        std::uint32_t high = 0, low = 0;
        msr.read(0xC0010071, high, low, 0, 0, false);
        std::printf("C0010071 = %08X%08X\n", high, low);
        return 0;
    } catch (const HardwareAccessError& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}
