#include "toolsd/PolicedBackend.h"

#include "platform/ToolsDevice.h"
#include "platform/ToolsDeviceLayouts.h"
#include "platform/ToolsDeviceServer.h"

#include <cstdio>

namespace kestrune::toolsd {

namespace {

using platform::AccessResult;
using platform::PciFunctionAddress;

using namespace platform::deviceLayout;

// The codes the service serves: the driver's, but map and unmap, and the mapped reads and writes.
constexpr std::uint32_t kServed[] = {kReadMsr,     kWriteMsr,     kReadPort, kWritePort, kReadMemory,
                                     kWriteMemory, kSearchMemory, kReadPci,  kWritePci,  kPstateTransition,
                                     kReadPciExt,  kWritePciExt,  kReadMapped, kWriteMapped};

std::string hex(std::uint64_t v, int digits) {
    char s[24];
    std::snprintf(s, sizeof s, "%0*llX", digits, static_cast<unsigned long long>(v));
    return s;
}

std::string function(PciFunctionAddress w) {
    char s[32];
    std::snprintf(s, sizeof s, "%04x:%02x:%02x.%x", unsigned{w.segment}, unsigned{w.bus}, unsigned{w.device},
                  unsigned{w.function});
    return s;
}

} // namespace

PolicedBackend::PolicedBackend(platform::ToolsDeviceBackend& hardware, const ServicePolicy& policy,
                               const RequestContext& context, ServiceLog log, std::string peer)
    : hardware_(hardware), policy_(policy), context_(context), log_(std::move(log)), peer_(std::move(peer)) {}

PolicedBackend::~PolicedBackend() {
    if (unlogged_ != 0 && log_) {
        log_("refused " + peer_ + ": " + std::to_string(unlogged_) + " more requests, not logged one by one");
    }
}

void PolicedBackend::refuse(const std::string& what, const std::string& why) {
    if (logged_ >= kMaxLoggedRefusals) {
        ++unlogged_;
        return;
    }
    ++logged_;
    if (log_) {
        log_("refused " + peer_ + " processor " + std::to_string(context_.processor) + ": " + what + " (" + why + ")");
    }
}

std::uint32_t PolicedBackend::admit(std::uint32_t code) {
    budget_ = ServicePolicy::kMaxBytesPerRequest;
    if (code == kMapPhysical || code == kUnmapPhysical) {
        refuse("control code " + hex(code, 8), "mappings cannot cross processes; mapped reads and writes can");
        return platform::kErrorNotSupported;
    }
    bool served = false;
    for (std::uint32_t c : kServed) served = served || c == code;
    if (!served) {
        refuse("control code " + hex(code, 8), "not a code this service serves");
        return platform::kErrorInvalidFunction;
    }
    return hardware_.admit(code);
}

std::uint32_t PolicedBackend::readMsr(std::uint32_t msr, std::uint64_t& value) {
    if (const auto why = policy_.msrRead(msr)) {
        refuse("read MSR " + hex(msr, 8), *why);
        return platform::kErrorAccessDenied;
    }
    return hardware_.readMsr(msr, value);
}

std::uint32_t PolicedBackend::writeMsr(std::uint32_t msr, std::uint64_t value) {
    std::uint64_t current = 0;
    if (policy_.msrWriteKeepsBits(msr)) {
        if (const std::uint32_t error = hardware_.readMsr(msr, current); error != 0) {
            refuse("write MSR " + hex(msr, 8) + " = " + hex(value, 16), "its current value cannot be read");
            return error;
        }
    }
    if (const auto why = policy_.msrWrite(msr, current, value)) {
        refuse("write MSR " + hex(msr, 8) + " = " + hex(value, 16), *why);
        return platform::kErrorAccessDenied;
    }
    return hardware_.writeMsr(msr, value);
}

std::uint32_t PolicedBackend::port(std::uint16_t number, int width, std::uint32_t& value, bool write) {
    const std::string what = std::string(write ? "write" : "read") + " port " + hex(number, 4) + "/" +
                             std::to_string(width) + (write ? " = " + hex(value, 2 * width) : "");
    if (number == ServicePolicy::kConfigAddressPort && width == 4) {
        if (write) {
            configAddress_ = value;
        } else {
            value = configAddress_.value_or(0);
        }
        return 0;
    }
    if (number < ServicePolicy::kConfigDataPort) {
        // CF9h, inside the address port, is the reset control on many chipsets.
        refuse(what, number < ServicePolicy::kConfigAddressPort ? "not a configuration port"
                                                                : "the configuration address port takes whole dwords");
        return platform::kErrorAccessDenied;
    }
    if (number > 0xCFF || number + width > 0xD00) {
        refuse(what, "not a configuration port");
        return platform::kErrorAccessDenied;
    }
    if (const auto why = policy_.configData(configAddress_.value_or(0), number, width, write)) {
        refuse(what + " at address " + hex(configAddress_.value_or(0), 8), *why);
        return platform::kErrorAccessDenied;
    }
    if (const std::uint32_t error = hardware_.writePort(ServicePolicy::kConfigAddressPort, 4, *configAddress_);
        error != 0) {
        return error;
    }
    return write ? hardware_.writePort(number, width, value) : hardware_.readPort(number, width, value);
}

std::uint32_t PolicedBackend::readPort(std::uint16_t number, int width, std::uint32_t& value) {
    return port(number, width, value, false);
}

std::uint32_t PolicedBackend::writePort(std::uint16_t number, int width, std::uint32_t value) {
    return port(number, width, value, true);
}

AccessResult PolicedBackend::readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length) {
    const std::string what = "read memory " + hex(address, 8) + "+" + hex(length, 1);
    if (const auto why = policy_.physicalRead(address, length)) {
        refuse(what, *why);
        return AccessResult::Failed;
    }
    if (length > budget_) {
        refuse(what, "more than " + std::to_string(ServicePolicy::kMaxBytesPerRequest) + " bytes in one request");
        return AccessResult::Failed;
    }
    budget_ -= length;
    return hardware_.readPhysical(address, out, length);
}

AccessResult PolicedBackend::writePhysical(std::uint64_t address, const std::uint8_t*, std::size_t length) {
    refuse("write memory " + hex(address, 8) + "+" + hex(length, 1), "physical memory is only read");
    return AccessResult::Failed;
}

AccessResult PolicedBackend::readPci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t& value) {
    if (const auto why = policy_.pci(where, reg, width, false)) {
        refuse("read PCI " + function(where) + " " + hex(reg, 3) + "/" + std::to_string(width), *why);
        return AccessResult::Failed;
    }
    return hardware_.readPci(where, reg, width, value);
}

AccessResult PolicedBackend::writePci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t value) {
    if (const auto why = policy_.pci(where, reg, width, true)) {
        refuse("write PCI " + function(where) + " " + hex(reg, 3) + "/" + std::to_string(width) + " = " +
                   hex(value, 2 * width),
               *why);
        return AccessResult::Failed;
    }
    return hardware_.writePci(where, reg, width, value);
}

std::unique_ptr<platform::PhysicalMapping> PolicedBackend::mapPhysical(std::uint64_t address, std::uint32_t length,
                                                                       AccessResult& why) {
    refuse("map memory " + hex(address, 8) + "+" + hex(length, 1), "mappings cannot cross processes");
    why = AccessResult::Failed;
    return nullptr;
}

AccessResult PolicedBackend::readMapped(std::uint64_t address, std::uint8_t* out, std::size_t length) {
    if (const auto why = policy_.mapped(address, length, false)) {
        refuse("read mapped " + hex(address, 8) + "+" + hex(length, 1), *why);
        return AccessResult::Failed;
    }
    return hardware_.readMapped(address, out, length);
}

AccessResult PolicedBackend::writeMapped(std::uint64_t address, const std::uint8_t* in, std::size_t length) {
    if (const auto why = policy_.mapped(address, length, true)) {
        refuse("write mapped " + hex(address, 8) + "+" + hex(length, 1), *why);
        return AccessResult::Failed;
    }
    return hardware_.writeMapped(address, in, length);
}

std::uint32_t PolicedBackend::pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& reached) {
    return hardware_.pstateTransition(word0, word1, reached);
}

} // namespace kestrune::toolsd
