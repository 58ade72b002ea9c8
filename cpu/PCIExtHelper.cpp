#include "cpu/PCIExtHelper.h"

#include "hw/HardwareAccessError.h"

#include <cstdio>
#include <mutex>

namespace kestrune {

namespace {

constexpr std::uint16_t kConfigAddressPort = 0xCF8;
constexpr std::uint16_t kConfigDataPort = 0xCFC;
constexpr std::uint32_t kNorthBridgeConfigMsr = 0xC001001F;
constexpr std::uint32_t kEnableExtendedConfigHigh = 1u << 14;  // bit 46
constexpr std::uint32_t kMmioConfigBaseMsr = 0xC0010058;
constexpr std::size_t kMcfgFirstBase = 44;

// One address/data pair on the configuration ports at a time, across the whole process.
std::mutex& configPortMutex() {
    static std::mutex mutex;
    return mutex;
}

template <class T>
T* required(T* object, const char* message) {
    if (object == nullptr) throw HardwareAccessError(message);
    return object;
}

} // namespace

PCIExtHelper::PCIExtHelper(HardwarePlatform& hardware, PciAccessType requested)
    : hardware_(hardware), identity_(nullptr, nullptr, nullptr) {
    const CoreInfo* core0 = hardware_.firstCore();
    cpuid_ = required(hardware_.cpuidOf(core0), "PCIExtHelper: Cannot access CPUID.");
    ioPorts_ = required(hardware_.ioPortsOf(core0), "PCIExtHelper: Cannot accesss IO.");
    memory_ = required(hardware_.memoryOf(core0), "PCIExtHelper: Cannot accesss Memory.");
    mmio_ = required(hardware_.mmioOf(core0), "PCIExtHelper: Cannot accesss MMIO.");
    msr_ = required(hardware_.msrOf(core0), "PCIExtHelper: Cannot accesss MSR.");

    identity_ = CoreIdentity(cpuid_, nullptr, nullptr);
    acpiTables_ = std::make_unique<AcpiTableDirectory>(*memory_);

    if (!setAccessType(static_cast<int>(requested))) {
        throw HardwareAccessError("PCIExtHelper: Could not set specified accessType");
    }
}

bool PCIExtHelper::setAccessType(int type, std::uint32_t ecamBaseLow, std::uint32_t ecamBaseHigh) {
    if (type == static_cast<int>(accessType_) && type != static_cast<int>(PciAccessType::Automatic)) return true;
    switch (type) {
    case static_cast<int>(PciAccessType::Ports):
        if (!enablePortExtendedConfig()) return false;
        accessType_ = PciAccessType::Ports;
        return true;
    case static_cast<int>(PciAccessType::Ecam):
        if (!setUpEcam(ecamBaseLow, ecamBaseHigh)) return false;
        accessType_ = PciAccessType::Ecam;
        return true;
    case static_cast<int>(PciAccessType::Automatic):
        return setAccessType(static_cast<int>(PciAccessType::Ecam), ecamBaseLow, ecamBaseHigh) ||
               setAccessType(static_cast<int>(PciAccessType::Ports), ecamBaseLow, ecamBaseHigh) ||
               setAccessType(static_cast<int>(PciAccessType::Reserved), ecamBaseLow, ecamBaseHigh);
    default:  // 2 never succeeds; anything above 3 does not exist
        return false;
    }
}

bool PCIExtHelper::read32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                          std::uint16_t reg, std::uint32_t& value) {
    switch (accessType_) {
    case PciAccessType::Ports: return portAccess(bus, device, function, reg, value, false);
    case PciAccessType::Ecam: return ecamAccess(segment, bus, device, function, reg, value, false);
    default: return false;
    }
}

bool PCIExtHelper::write32(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                           std::uint16_t reg, std::uint32_t value) {
    switch (accessType_) {
    case PciAccessType::Ports: return portAccess(bus, device, function, reg, value, true);
    case PciAccessType::Ecam: return ecamAccess(segment, bus, device, function, reg, value, true);
    default: return false;
    }
}

std::uint32_t PCIExtHelper::portAddress(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                        std::uint16_t reg) {
    return 0x80000000u | static_cast<std::uint32_t>((reg >> 8) & 0xF) << 24 | static_cast<std::uint32_t>(bus) << 16 |
           static_cast<std::uint32_t>(device & 0x1F) << 11 | static_cast<std::uint32_t>(function & 0x7) << 8 |
           (reg & 0xFCu);
}

std::uint32_t PCIExtHelper::ecamOffset(std::uint8_t segment, std::uint8_t bus, std::uint8_t device,
                                       std::uint8_t function, std::uint16_t reg) {
    return static_cast<std::uint32_t>(segment) << 28 | static_cast<std::uint32_t>(bus) << 20 |
           static_cast<std::uint32_t>(device) << 15 | static_cast<std::uint32_t>(function) << 12 | reg;
}

std::uint64_t PCIExtHelper::mcfgBase(const AcpiTableRecord& mcfg) {
    return acpiField64(mcfg, kMcfgFirstBase);
}

bool PCIExtHelper::portAccess(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg,
                              std::uint32_t& value, bool write) {
    const std::uint32_t address = portAddress(bus, device, function, reg);
    std::lock_guard lock(configPortMutex());
    const bool addressed = ioPorts_->write32Here(kConfigAddressPort, address);
    const bool data =
        write ? ioPorts_->write32Here(kConfigDataPort, value) : ioPorts_->read32Here(kConfigDataPort, value);
    return addressed && data;
}

bool PCIExtHelper::ecamAccess(std::uint8_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                              std::uint16_t reg, std::uint32_t& value, bool write) {
    // The offset is added as a signed 32-bit quantity.
    const auto offset = static_cast<std::int32_t>(ecamOffset(segment, bus, device, function, reg));
    const std::uint64_t address = ecamBase() + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
    const auto high = static_cast<std::uint32_t>(address >> 32);
    const auto low = static_cast<std::uint32_t>(address);
    return write ? mmio_->write32(high, low, value, true) : mmio_->read32(high, low, value, true);
}

bool PCIExtHelper::enablePortExtendedConfig() {
    if (!identity_.isVendorOrv() || identity_.family() <= 0x0F) return false;
    bool result = false;
    for (const CoreInfo& core : hardware_.topology().cores) {
        MsrAccess* msr = hardware_.msrOf(&core);
        if (msr == nullptr || hardware_.ioPortsOf(&core) == nullptr) return false;
        std::uint32_t high = 0;
        std::uint32_t low = 0;
        result = msr->read(kNorthBridgeConfigMsr, high, low, 0, 0, false);
        if ((high & kEnableExtendedConfigHigh) == 0) {
            result = msr->write(kNorthBridgeConfigMsr, high | kEnableExtendedConfigHigh, low, 0, 0, false) && result;
        }
    }
    return result;
}

bool PCIExtHelper::setUpEcam(std::uint32_t requestedLow, std::uint32_t requestedHigh) {
    for (const CoreInfo& core : hardware_.topology().cores) {
        if (hardware_.mmioOf(&core) == nullptr) return false;
    }

    std::uint64_t base = 0;
    if (const AcpiTableRecord* mcfg = acpiTables_->findFirst("MCFG")) {
        base = mcfgBase(*mcfg);
    } else if (identity_.isVendorOrv()) {
        base = readEcamBaseMsr(requestedLow, requestedHigh);
    } else if (!identity_.isGenuineIntel()) {
        return false;
    }
    if (base == 0) return false;

    const auto high = static_cast<std::uint32_t>(base >> 32);
    const auto low = static_cast<std::uint32_t>(base);
    const bool wow64 = hardware_.os().isWow64Process();
    if (!wow64 && (high > 0x3F || (high == 0x3F && low > 0xFF000000u))) return false;
    if (!wow64 && high != 0) std::perror("Warning: MMIO config space base address is above 4 GB\n");

    ecamBaseLow_ = low;
    ecamBaseHigh_ = high;
    return true;
}

std::uint64_t PCIExtHelper::readEcamBaseMsr(std::uint32_t requestedLow, std::uint32_t requestedHigh) {
    if (identity_.family() <= 0x0F) return 0;
    bool haveReference = false;
    std::uint64_t reference = 0;
    for (const CoreInfo& core : hardware_.topology().cores) {
        MsrAccess* msr = hardware_.msrOf(&core);
        if (msr == nullptr) return 0;
        std::uint32_t high = 0;
        std::uint32_t low = 0;
        if (requestedLow != 0 || requestedHigh != 0) {
            msr->read(kMmioConfigBaseMsr, high, low, 0, 0, false);
            const std::uint32_t newLow = (requestedLow & ~0x000FFFF2u) | (low & 0x000FFFF2u) | 0xDu;
            msr->write(kMmioConfigBaseMsr, requestedHigh & 0xFFFF, newLow, 0, 0, false);
        }
        msr->read(kMmioConfigBaseMsr, high, low, 0, 0, false);
        const std::uint64_t base = static_cast<std::uint64_t>(high & 0xFFFF) << 32 | (low & 0xFFF00000u);
        if (!haveReference) {
            reference = base;
            haveReference = true;
        } else if (base != reference) {
            return 0;
        }
    }
    return reference;
}

} // namespace kestrune
