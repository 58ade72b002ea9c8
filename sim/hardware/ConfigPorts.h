#pragma once

#include "sim/hardware/SimHardware.h"

#include <cstdint>
#include <functional>

namespace kestrune::sim {

// The PCI configuration ports: CF8h holds a 32-bit address (enable bit 31,
// bus 23:16, device 15:11, function 10:8, register 7:2, extended register
// bits 11:8 in 27:24), and CFCh to CFFh reach the bytes of the addressed
// dword with accesses of 1, 2 or 4 bytes. The extended bits count only when
// the processor making the data access has bit 46 of MSR C001_001Fh set;
// otherwise the access lands in the first 256 bytes. With bit 31 clear, or
// for a function that does not exist, reads give all ones and writes go
// nowhere. Accesses to CF8h narrower than 4 bytes do not touch the address.
class ConfigPorts {
public:
    static constexpr std::uint16_t kAddressPort = 0xCF8;
    static constexpr std::uint16_t kDataPort = 0xCFC;

    // `currentProcessor` tells which processor the calling thread runs on.
    ConfigPorts(SimHardware& hardware, std::function<int()> currentProcessor);

    ConfigPorts(const ConfigPorts&) = delete;
    ConfigPorts& operator=(const ConfigPorts&) = delete;

private:
    struct Target {
        bool valid = false;
        int bus = 0;
        int device = 0;
        int function = 0;
        std::uint16_t offset = 0;  // of the byte addressed
        int width = 0;             // clipped to the dword
    };
    Target decode(std::uint16_t port, int width);
    std::uint32_t read(std::uint16_t port, int width);
    void write(std::uint16_t port, int width, std::uint32_t value);

    SimHardware& hardware_;
    std::function<int()> currentProcessor_;
    std::uint32_t address_ = 0;
};

} // namespace kestrune::sim
