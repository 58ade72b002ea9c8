#pragma once

#include "acpi/AcpiTableDirectory.h"
#include "cpu/CoreIdentity.h"
#include "cpu/HardwarePlatform.h"

#include <cstdint>
#include <memory>

namespace kestrune {

enum class PciAccessType : int {
    Ports = 0,      // 0xCF8/0xCFC with the processor's extended-register enable
    Ecam = 1,       // memory-mapped configuration space
    Reserved = 2,   // never succeeds
    Automatic = 3,  // not yet chosen
};

// The two ways to the extended configuration space besides the tools driver's
// own PCI codes: the configuration ports and ECAM. Uses core 0's (the first
// core in APIC order) access objects of the hardware registry.
class PCIExtHelper {
public:
    // Throws HardwareAccessError when core 0 lacks an access object or the
    // requested type cannot be set; AcpiTableError from the ACPI scan passes through.
    PCIExtHelper(HardwarePlatform& hardware, PciAccessType requested);
    PCIExtHelper(const PCIExtHelper&) = delete;
    PCIExtHelper& operator=(const PCIExtHelper&) = delete;

    // `type` is an int so that values above 3 can be refused as such.
    bool setAccessType(int type, std::uint32_t ecamBaseLow = 0, std::uint32_t ecamBaseHigh = 0);
    PciAccessType accessType() const { return accessType_; }
    std::uint64_t ecamBase() const { return static_cast<std::uint64_t>(ecamBaseHigh_) << 32 | ecamBaseLow_; }

    bool read32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg,
                std::uint32_t& value);
    bool write32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                 std::uint16_t reg, std::uint32_t value);

    // Sets bit 46 of C001_001Fh (extended register numbers through the ports) on every core.
    bool enablePortExtendedConfig();
    bool setUpEcam(std::uint32_t requestedLow, std::uint32_t requestedHigh);
    // The MMIO configuration base every core's C001_0058h agrees on; 0 when they differ.
    std::uint64_t readEcamBaseMsr(std::uint32_t requestedLow, std::uint32_t requestedHigh);

    // The port address for a register: extended register bits 11:8 go to address bits 27:24.
    static std::uint32_t portAddress(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg);
    // The offset from the ECAM base, as the 32-bit value that is added to it.
    static std::uint32_t ecamOffset(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                    std::uint8_t function, std::uint16_t reg);
    // The base address of the first allocation of an MCFG table; 0 when the table has none.
    static std::uint64_t mcfgBase(const AcpiTableRecord& mcfg);

private:
    bool portAccess(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg,
                    std::uint32_t& value, bool write);
    bool ecamAccess(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                    std::uint16_t reg, std::uint32_t& value, bool write);

    HardwarePlatform& hardware_;
    CoreIdentity identity_;
    std::unique_ptr<AcpiTableDirectory> acpiTables_;
    PciAccessType accessType_ = PciAccessType::Automatic;
    std::uint32_t ecamBaseLow_ = 0;
    std::uint32_t ecamBaseHigh_ = 0;

    // Core 0's objects, found at construction.
    CpuidAccess* cpuid_;
    IoPortAccess* ioPorts_;
    PhysicalMemoryAccess* memory_;
    MmioAccess* mmio_;
    MsrAccess* msr_;
};

} // namespace kestrune
