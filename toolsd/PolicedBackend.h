#pragma once

#include "platform/ToolsDeviceBackend.h"
#include "toolsd/RequestContext.h"
#include "toolsd/ServicePolicy.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::toolsd {

// One connection's view of the hardware: every access passes ServicePolicy or
// is refused, with one line in the log, and the failure the program would get
// from hardware that is not there (a failed call for MSRs and ports, status
// "failed" for memory and PCI). Map and unmap are refused outright: a mapping
// in the service's address space is of no use to the program, which asks for
// mapped reads and writes instead.
//
// The configuration address port belongs to the connection: a write to CF8h is
// kept here, a read answers it, and each data port access is served as the PCI
// configuration access of the function and register it names, so that the one
// the policy judged is the one accessed whatever else happens in between. The
// real ports are never used.
//
// A write to a north-bridge register reads the register first: only the bits
// the program changes may differ from it.
class PolicedBackend final : public platform::ToolsDeviceBackend {
public:
    // `peer` names the connection's client in the log ("pid 1234 uid 1000");
    // `log` takes one line per refusal (ToolsService bounds them per user).
    PolicedBackend(platform::ToolsDeviceBackend& hardware, const ServicePolicy& policy, const RequestContext& context,
                   ServiceLog log, std::string peer);
    PolicedBackend(const PolicedBackend&) = delete;
    PolicedBackend& operator=(const PolicedBackend&) = delete;

    std::uint32_t admit(std::uint32_t code) override;
    std::uint32_t readMsr(std::uint32_t msr, std::uint64_t& value) override;
    std::uint32_t writeMsr(std::uint32_t msr, std::uint64_t value) override;
    std::uint32_t readPort(std::uint16_t port, int width, std::uint32_t& value) override;
    std::uint32_t writePort(std::uint16_t port, int width, std::uint32_t value) override;
    platform::AccessResult readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length) override;
    platform::AccessResult writePhysical(std::uint64_t address, const std::uint8_t* in, std::size_t length) override;
    platform::AccessResult readPci(platform::PciFunctionAddress where, std::uint16_t reg, int width,
                                   std::uint32_t& value) override;
    platform::AccessResult writePci(platform::PciFunctionAddress where, std::uint16_t reg, int width,
                                    std::uint32_t value) override;
    std::unique_ptr<platform::PhysicalMapping> mapPhysical(std::uint64_t address, std::uint32_t length,
                                                           platform::AccessResult& why) override;
    platform::AccessResult readMapped(std::uint64_t address, std::uint8_t* out, std::size_t length) override;
    platform::AccessResult writeMapped(std::uint64_t address, const std::uint8_t* in, std::size_t length) override;
    bool hasPstateTransition() const override { return hardware_.hasPstateTransition(); }
    std::uint32_t pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& reached) override;

private:
    // Logs the refusal of `what` for `why`.
    void refuse(const std::string& what, const std::string& why);
    std::uint32_t port(std::uint16_t port, int width, std::uint32_t& value, bool write);
    // A configuration write, by PCI or (`mapped`) through the ECAM window at `address`.
    platform::AccessResult judgedWrite(const std::string& what, platform::PciFunctionAddress where, std::uint16_t reg,
                                       int width, std::uint32_t value, bool mapped, std::uint64_t address = 0);

    platform::ToolsDeviceBackend& hardware_;
    const ServicePolicy& policy_;
    const RequestContext& context_;
    ServiceLog log_;
    std::string peer_;
    std::uint64_t budget_ = ServicePolicy::kMaxBytesPerRequest;  // memory this request may still read
    std::optional<std::uint32_t> configAddress_;
    bool lastRefused_ = false;  // judgedWrite refused rather than failed
};

} // namespace kestrune::toolsd
