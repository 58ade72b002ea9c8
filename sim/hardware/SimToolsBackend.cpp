#include "sim/hardware/SimToolsBackend.h"

#include "platform/CopiedMapping.h"
#include "sim/hardware/SimHardware.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrune::sim {

namespace {

using platform::AccessResult;
using platform::kErrorGenFailure;

// Simulated memory mapped by copying it into a buffer of this process.
class SimMapping final : public platform::CopiedMapping {
public:
    SimMapping(SimHardware& hardware, std::uint64_t address, std::uint32_t length)
        : CopiedMapping(address, length), hardware_(hardware) {}

protected:
    AccessResult readBytes(std::uint64_t address, std::uint8_t* out, std::size_t length) override {
        hardware_.readPhysical(address, out, length);
        return AccessResult::Done;
    }
    void writeBytes(std::uint64_t address, const std::uint8_t* in, std::size_t length) override {
        hardware_.writePhysical(address, in, length);
    }

private:
    SimHardware& hardware_;
};

} // namespace

SimToolsBackend::SimToolsBackend(SimHardware& hardware, std::function<int()> processor,
                                 std::function<platform::AffinityMask()> threadMask)
    : hardware_(hardware), processor_(std::move(processor)), threadMask_(std::move(threadMask)) {}

std::uint32_t SimToolsBackend::admit(std::uint32_t code) {
    hardware_.recordControlCall({code, processor_(), threadMask_()});
    return hardware_.controlCodeFails(code) ? kErrorGenFailure : 0;
}

std::uint32_t SimToolsBackend::readMsr(std::uint32_t msr, std::uint64_t& value) {
    const auto stored = hardware_.readMsr(processor_(), msr);
    if (!stored) return kErrorGenFailure;
    value = *stored;
    return 0;
}

std::uint32_t SimToolsBackend::writeMsr(std::uint32_t msr, std::uint64_t value) {
    return hardware_.writeMsr(processor_(), msr, value) ? 0 : kErrorGenFailure;
}

std::uint32_t SimToolsBackend::readPort(std::uint16_t port, int width, std::uint32_t& value) {
    value = hardware_.readPort(port, width);
    return 0;
}

std::uint32_t SimToolsBackend::writePort(std::uint16_t port, int width, std::uint32_t value) {
    hardware_.writePort(port, width, value);
    return 0;
}

AccessResult SimToolsBackend::readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length) {
    hardware_.readPhysical(address, out, length);
    return AccessResult::Done;
}

AccessResult SimToolsBackend::writePhysical(std::uint64_t address, const std::uint8_t* in, std::size_t length) {
    hardware_.writePhysical(address, in, length);
    return AccessResult::Done;
}

// The machine has one PCI segment.
AccessResult SimToolsBackend::readPci(platform::PciFunctionAddress where, std::uint16_t reg, int width,
                                      std::uint32_t& value) {
    const auto read = where.segment == 0 ? hardware_.readPci(where.bus, where.device, where.function, reg, width)
                                         : std::nullopt;
    if (!read) return AccessResult::NoFunction;
    value = *read;
    return AccessResult::Done;
}

AccessResult SimToolsBackend::writePci(platform::PciFunctionAddress where, std::uint16_t reg, int width,
                                       std::uint32_t value) {
    const bool present =
        where.segment == 0 && hardware_.writePci(where.bus, where.device, where.function, reg, width, value);
    return present ? AccessResult::Done : AccessResult::NoFunction;
}

std::unique_ptr<platform::PhysicalMapping> SimToolsBackend::mapPhysical(std::uint64_t address, std::uint32_t length,
                                                                        AccessResult& why) {
    auto mapping = std::make_unique<SimMapping>(hardware_, address, length);
    why = mapping->load();
    return mapping;
}

std::uint32_t SimToolsBackend::pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& reached) {
    const auto answer = hardware_.pstateTransition(processor_(), word0, word1);
    if (!answer) return kErrorGenFailure;
    reached = *answer;
    return 0;
}

} // namespace kestrune::sim
