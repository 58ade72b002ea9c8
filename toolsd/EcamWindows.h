#pragma once

#include "platform/ToolsDeviceBackend.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::toolsd {

// One window of memory-mapped PCI configuration space (ECAM), as the
// firmware's MCFG table gives it: `base` is where bus 0 of the segment would
// lie, the window covers buses `startBus` to `endBus`.
struct EcamWindow {
    std::uint64_t base = 0;
    std::uint16_t segment = 0;
    std::uint8_t startBus = 0;
    std::uint8_t endBus = 0;
};

// A register of configuration space reached through a window.
struct EcamTarget {
    platform::PciFunctionAddress function;
    std::uint16_t reg = 0;  // 0 to 4095
};

// The machine's ECAM windows, so that a memory-mapped access can be judged as
// the PCI configuration access it is.
class EcamWindows {
public:
    // From the MCFG table the kernel shows under `root`
    // (/sys/firmware/acpi/tables/MCFG), else from the windows /proc/iomem names.
    static EcamWindows fromSystem(const std::string& root);

    explicit EcamWindows(std::vector<EcamWindow> windows = {}) : windows_(std::move(windows)) {}

    // The function and register at `address`; nothing outside every window.
    std::optional<EcamTarget> decode(std::uint64_t address) const;
    // Whether any of the `length` bytes from `address` lies in a window.
    bool overlaps(std::uint64_t address, std::uint64_t length) const;
    const std::vector<EcamWindow>& windows() const { return windows_; }

private:
    std::vector<EcamWindow> windows_;
};

// The allocations of an MCFG table's bytes (the checksum is not judged: the
// kernel has already taken the table).
std::vector<EcamWindow> readMcfg(const std::string& table);
// The "PCI MMCONFIG ssss [bus bb-bb]" lines of /proc/iomem.
std::vector<EcamWindow> readIomemEcam(const std::string& text);

} // namespace kestrune::toolsd
