#include "sim/hardware/SimToolsBackend.h"

#include "sim/hardware/SimHardware.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrune::sim {

namespace {

using platform::AccessResult;
using platform::kErrorGenFailure;

// Simulated memory mapped by copying it into a buffer of this process; what
// changed in the buffer goes back to the memory when it is unmapped.
class SimMapping final : public platform::PhysicalMapping {
public:
    SimMapping(SimHardware& hardware, std::uint64_t address, std::uint32_t length)
        : hardware_(hardware),
          address_(address),
          length_(length),
          // The mapped address keeps the physical address's alignment within 8 bytes,
          // as a page mapping keeps its offset: a 4-aligned register maps 4-aligned.
          lead_(static_cast<std::size_t>(address & 7)),
          buffer_(new std::uint8_t[lead_ + length]()) {
        hardware_.readPhysical(address_, bytes(), length_);
        original_.assign(bytes(), bytes() + length_);
    }

    std::uint64_t address() const override { return reinterpret_cast<std::uintptr_t>(buffer_.get() + lead_); }

    // Writes back every dword (of physical addresses) in which a byte changed, as
    // a whole, so that a register window sees the value that was stored.
    void unmap() override {
        const std::uint8_t* now = bytes();
        std::uint64_t i = 0;
        while (i < length_) {
            const std::uint64_t groupEnd = std::min<std::uint64_t>(length_, i + (4 - ((address_ + i) & 3)));
            if (std::memcmp(now + i, original_.data() + i, groupEnd - i) != 0) {
                hardware_.writePhysical(address_ + i, now + i, groupEnd - i);
            }
            i = groupEnd;
        }
    }

private:
    std::uint8_t* bytes() { return buffer_.get() + lead_; }

    SimHardware& hardware_;
    std::uint64_t address_;                // physical address of the first byte mapped
    std::uint32_t length_;
    std::size_t lead_;                     // bytes before it in `buffer_`
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::vector<std::uint8_t> original_;   // the bytes as mapped, to find what changed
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
    why = AccessResult::Done;
    return std::make_unique<SimMapping>(hardware_, address, length);
}

std::uint32_t SimToolsBackend::pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& reached) {
    const auto answer = hardware_.pstateTransition(processor_(), word0, word1);
    if (!answer) return kErrorGenFailure;
    reached = *answer;
    return 0;
}

} // namespace kestrune::sim
