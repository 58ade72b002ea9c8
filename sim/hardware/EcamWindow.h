#pragma once

#include "sim/machine/Machine.h"
#include "sim/hardware/SimHardware.h"

#include <cstdint>
#include <optional>

namespace kestrune::sim {

// Memory-mapped PCI configuration space: a window of physical memory in which
// the dword at bus << 20 | device << 15 | function << 12 | register is that
// configuration register (all ones for a function that does not exist), and
// the MSR C001_0058h of every processor of family 10h and up that points at
// it: base in bits 47:20, the number of buses as a power of two in 5:2,
// enable in bit 0.
//
// The window lies at the machine's "ecam" base, else at the firmware's MCFG
// base, else where processor 0's MSR points (by default E000_0000h, 256 buses,
// on families 10h and up). A write to the MSR moves the window to the
// written base (or removes it when the enable bit is clear).
class EcamWindow {
public:
    static constexpr std::uint32_t kBaseMsr = 0xC0010058;
    static constexpr std::uint64_t kDefaultBase = 0xE0000000;

    // Throws MachineError when the window would overlap the machine's memory.
    EcamWindow(SimHardware& hardware, const MachineDescription& machine, std::optional<std::uint64_t> mcfgBase);

    EcamWindow(const EcamWindow&) = delete;
    EcamWindow& operator=(const EcamWindow&) = delete;

    // Where the window lies now and how many bytes it covers; nothing when there is none.
    std::optional<std::uint64_t> base() const { return base_; }
    std::uint64_t size() const { return size_; }

private:
    bool place(std::uint64_t base, int busBits);
    void remove();

    SimHardware& hardware_;
    std::optional<std::uint64_t> base_;
    std::uint64_t size_ = 0;
};

} // namespace kestrune::sim
