#include "sim/hardware/PstateHardware.h"

#include "sim/machine/HardwareSections.h"
#include "sim/hardware/PstateGovernor.h"
#include "sim/hardware/SimNorthBridge.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

namespace kestrune::sim {

namespace {

constexpr std::uint32_t kHardwareConfig = 0xC001001F;
constexpr std::uint32_t kFidVidStatus = 0xC0010042;
constexpr std::uint32_t kCurrentLimit = 0xC0010061;
constexpr std::uint32_t kPstateControl = 0xC0010062;
constexpr std::uint32_t kPstateStatus = 0xC0010063;
constexpr std::uint32_t kDefinition0 = 0xC0010064;
constexpr std::uint32_t kOperatingPointControl = 0xC0010070;
constexpr std::uint32_t kOperatingPointStatus = 0xC0010071;

// The fields an operating point has: FID, DID, VID, P-state, NB DID, NB VID.
constexpr std::uint32_t kOperatingPointFields = 0xFE47FFFF;
// The same without the P-state number: what a definition contributes.
constexpr std::uint32_t kDefinitionFields = 0xFE40FFFF;

constexpr std::int64_t kClockUnitsPerMs = 10000;

// What CPUID leaf 8000_0007h EDX says, as the program reads it (raw overrides included).
bool canChangePstates(const ProcessorDescription& p) {
    const auto leaf = p.cpuid.find(0x80000007u);
    const std::uint32_t edx = leaf == p.cpuid.end() ? 0 : leaf->second.edx;
    return p.cpu.family > 0x0F ? (edx & 0x80) != 0 : (edx & 0x6) == 0x6;
}

} // namespace

PstateHardware::PstateHardware(SimHardware& hardware, const MachineDescription& machine, Clock& clock,
                               LoadSource load, SchemeSource scheme)
    : hardware_(hardware), clock_(clock), load_(std::move(load)), scheme_(std::move(scheme)) {
    cores_.resize(machine.processors.size());
    for (std::size_t p = 0; p < machine.processors.size(); ++p) setUpCore(static_cast<int>(p), machine.processors[p]);
    registerHandlers();
}

bool PstateHardware::modern(int processor) const {
    return processor >= 0 && processor < static_cast<int>(cores_.size()) &&
           cores_[static_cast<std::size_t>(processor)].family >= 0x10;
}

bool PstateHardware::family0F(int processor) const {
    return processor >= 0 && processor < static_cast<int>(cores_.size()) &&
           cores_[static_cast<std::size_t>(processor)].family == 0x0F;
}

void PstateHardware::setUpCore(int processor, const ProcessorDescription& p) {
    Core& c = cores_[static_cast<std::size_t>(processor)];
    const int family = p.cpu.family;
    if (family != 0x0F && pstateDefinitionCount(family) == 0) return;
    c.family = family;
    c.node = p.node;
    c.boost = family == 0x10 ? p.pstates.boostStates : 0;
    c.description = p.pstates;
    c.governed = p.pstates.governor && canChangePstates(p);
    c.period = std::int64_t{p.pstates.periodMs} * kClockUnitsPerMs;
    c.lastTick = clock_.now() / c.period;

    // What the file gives raw stays; the rest is made from the description.
    const auto given = [&](std::uint32_t msr) { return p.msrs.count(msr) != 0; };
    const auto store = [&](std::uint32_t msr, std::uint64_t value) {
        if (!given(msr)) hardware_.setStoredMsr(processor, msr, value);
    };
    const PstateDescription& d = p.pstates;

    if (family == 0x0F) {
        const auto& s = d.states[static_cast<std::size_t>(d.start)];
        const std::uint32_t low = static_cast<std::uint32_t>(s.fid) | static_cast<std::uint32_t>(d.startFid) << 8 |
                                  static_cast<std::uint32_t>(d.maxFid) << 16;
        const std::uint32_t high = static_cast<std::uint32_t>(s.vid) | static_cast<std::uint32_t>(d.startVid) << 8 |
                                   static_cast<std::uint32_t>(d.maxVid) << 16;
        store(kFidVidStatus, std::uint64_t{high} << 32 | low);
        return;
    }

    const int count = pstateDefinitionCount(family);
    for (int n = 0; n < count; ++n) {
        const auto i = static_cast<std::size_t>(n);
        store(kDefinition0 + static_cast<std::uint32_t>(n), i < d.definitions.size() ? d.definitions[i] : 0);
    }
    store(kHardwareConfig, 0);
    if (given(kOperatingPointStatus)) {
        c.statusLow = static_cast<std::uint32_t>(p.msrs.at(kOperatingPointStatus)) & kOperatingPointFields;
    } else {
        c.statusLow = operatingPointOf(processor, d.start);
        hardware_.setStoredMsr(processor, kOperatingPointStatus, 0);  // its HIGH half
    }
    store(kPstateControl, static_cast<std::uint64_t>(softwareOf(processor, static_cast<int>((c.statusLow >> 16) & 7))));
    store(kOperatingPointControl, c.statusLow);
}

std::uint32_t PstateHardware::definitionLow(int processor, int pstate) const {
    const auto v = hardware_.storedMsr(processor, kDefinition0 + static_cast<std::uint32_t>(pstate));
    return v ? static_cast<std::uint32_t>(*v) : 0;
}

bool PstateHardware::definitionEnabled(int processor, int pstate) const {
    const auto v = hardware_.storedMsr(processor, kDefinition0 + static_cast<std::uint32_t>(pstate));
    return v && (*v >> 63) != 0;
}

std::uint32_t PstateHardware::operatingPointOf(int processor, int pstate) const {
    return (definitionLow(processor, pstate) & kDefinitionFields) | static_cast<std::uint32_t>(pstate & 7) << 16;
}

int PstateHardware::highestPstate(int processor) const {
    const Core& c = cores_[static_cast<std::size_t>(processor)];
    const int given = static_cast<int>(c.description.definitions.size());
    return std::clamp(given - 1, 0, pstateDefinitionCount(c.family) - 1);
}

int PstateHardware::softwareOf(int processor, int hardware) const {
    return std::max(0, hardware - cores_[static_cast<std::size_t>(processor)].boost);
}

bool PstateHardware::boostEnabled(int processor) const {
    const Core& c = cores_[static_cast<std::size_t>(processor)];
    if (c.boost == 0) return false;
    const auto f4x15c = hardware_.readPci(0, SimNorthBridge::kFirstDevice + c.node, 4, SimNorthBridge::kF4x15C, 4);
    return f4x15c && (*f4x15c & 3) != 0;
}

void PstateHardware::registerHandlers() {
    SimHardware& hw = hardware_;
    // A processor of a family without the register keeps plain storage semantics.
    const auto storedRead = [&hw](int p, std::uint32_t msr) { return hw.storedMsr(p, msr); };
    const auto storedWrite = [&hw](int p, std::uint32_t msr, std::uint64_t v) {
        if (!hw.storedMsr(p, msr)) return false;
        hw.setStoredMsr(p, msr, v);
        return true;
    };

    hw.setMsrHandler(kFidVidStatus, {[this, storedRead](int p) {
                                         if (family0F(p)) update(p);
                                         return storedRead(p, kFidVidStatus);
                                     },
                                     [this, storedWrite](int p, std::uint64_t v) {
                                         return !family0F(p) && storedWrite(p, kFidVidStatus, v);
                                     }});

    hw.setMsrHandler(kPstateStatus, {[this, storedRead](int p) -> std::optional<std::uint64_t> {
                                         if (!modern(p)) return storedRead(p, kPstateStatus);
                                         update(p);
                                         statusRead(p);
                                         const Core& c = cores_[static_cast<std::size_t>(p)];
                                         const auto hardware = static_cast<int>((c.statusLow >> 16) & 7);
                                         return static_cast<std::uint64_t>(softwareOf(p, hardware));
                                     },
                                     [this, storedWrite](int p, std::uint64_t v) {
                                         return !modern(p) && storedWrite(p, kPstateStatus, v);
                                     }});

    hw.setMsrHandler(kOperatingPointStatus,
                     {[this, storedRead](int p) -> std::optional<std::uint64_t> {
                          if (!modern(p)) return storedRead(p, kOperatingPointStatus);
                          update(p);
                          statusRead(p);
                          const std::uint64_t high = storedRead(p, kOperatingPointStatus).value_or(0) >> 32;
                          return high << 32 | cores_[static_cast<std::size_t>(p)].statusLow;
                      },
                      [this, storedWrite](int p, std::uint64_t v) {
                          return !modern(p) && storedWrite(p, kOperatingPointStatus, v);
                      }});

    hw.setMsrHandler(kPstateControl, {[storedRead](int p) { return storedRead(p, kPstateControl); },
                                      [this, storedWrite](int p, std::uint64_t v) {
                                          if (!storedWrite(p, kPstateControl, v)) return false;
                                          if (!modern(p)) return true;
                                          const Core& c = cores_[static_cast<std::size_t>(p)];
                                          // A software P-state; a request beyond the processor's range gets the
                                          // nearest P-state it has.
                                          const int highest = softwareOf(p, highestPstate(p));
                                          const int n = std::min(
                                              std::max(static_cast<int>(v & 7), c.description.currentLimit), highest);
                                          request(p, operatingPointOf(p, n + c.boost));
                                          return true;
                                      }});

    hw.setMsrHandler(kOperatingPointControl,
                     {[storedRead](int p) { return storedRead(p, kOperatingPointControl); },
                      [this, storedWrite](int p, std::uint64_t v) {
                          if (!storedWrite(p, kOperatingPointControl, v)) return false;
                          if (modern(p)) request(p, static_cast<std::uint32_t>(v) & kOperatingPointFields);
                          return true;
                      }});

    hw.setMsrHandler(kCurrentLimit, {[this, storedRead](int p) -> std::optional<std::uint64_t> {
                                         if (!modern(p)) return storedRead(p, kCurrentLimit);
                                         const Core& c = cores_[static_cast<std::size_t>(p)];
                                         return static_cast<std::uint64_t>(c.description.currentLimit) |
                                                static_cast<std::uint64_t>(softwareOf(p, highestPstate(p))) << 4;
                                     },
                                     [this, storedWrite](int p, std::uint64_t v) {
                                         return !modern(p) && storedWrite(p, kCurrentLimit, v);
                                     }});
}

void PstateHardware::request(int processor, std::uint32_t low) {
    // Ticks that passed before the request must not overrule it.
    update(processor);
    Core& c = cores_[static_cast<std::size_t>(processor)];
    c.pending = Pending{low, std::max(1, c.description.transitionDelayReads)};
}

void PstateHardware::statusRead(int processor) {
    Core& c = cores_[static_cast<std::size_t>(processor)];
    if (!c.pending) return;
    if (--c.pending->readsLeft > 0) return;
    c.statusLow = c.pending->low;
    c.pending.reset();
}

void PstateHardware::update(int processor) {
    Core& c = cores_[static_cast<std::size_t>(processor)];
    const std::int64_t nowTick = clock_.now() / c.period;
    if (nowTick <= c.lastTick) return;
    const std::int64_t first = std::max(c.lastTick + 1, nowTick - kMaxTicksPerUpdate + 1);
    c.lastTick = nowTick;
    if (!c.governed) return;
    for (std::int64_t t = first; t <= nowTick; ++t) tick(processor, t * c.period);
}

void PstateHardware::tick(int processor, std::int64_t time) {
    const double load = load_ ? load_(processor, time) : 0.0;
    const PowerSchemeKind scheme = scheme_ ? scheme_() : PowerSchemeKind::Balanced;
    if (modern(processor)) {
        tickModern(processor, load, scheme);
    } else {
        tick0F(processor, load, scheme);
    }
}

void PstateHardware::tickModern(int processor, double load, PowerSchemeKind scheme) {
    Core& c = cores_[static_cast<std::size_t>(processor)];
    // Hardware P-state numbers the governor may use, fastest first. The definition
    // registers are eight at most, and this runs for every simulated governor tick:
    // no allocation.
    std::array<int, 8> enabledNumbers{};
    std::size_t enabledCount = 0;
    const int last = std::min(pstateDefinitionCount(c.family), static_cast<int>(enabledNumbers.size()));
    for (int n = c.boost + c.description.currentLimit; n < last; ++n) {
        if (definitionEnabled(processor, n)) enabledNumbers[enabledCount++] = n;
    }
    if (enabledCount == 0) return;
    const std::span<const int> enabled(enabledNumbers.data(), enabledCount);
    // Where the processor stands: its P-state, or the enabled one nearest to it.
    const int now = static_cast<int>((c.statusLow >> 16) & 7);
    int current = 0;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        if (std::abs(enabled[i] - now) < std::abs(enabled[static_cast<std::size_t>(current)] - now)) {
            current = static_cast<int>(i);
        }
    }
    const int chosen = PstateGovernor::choose(scheme, load, static_cast<int>(enabled.size()), current);
    int target = enabled[static_cast<std::size_t>(chosen)];
    // Boost is entered from software P0 only, so a limit above P0 keeps the processor out of it.
    if (target == c.boost && PstateGovernor::entersBoost(scheme, load) && boostEnabled(processor)) {
        for (int n = 0; n < c.boost; ++n) {
            if (definitionEnabled(processor, n)) {
                target = n;
                break;
            }
        }
    }
    c.statusLow = operatingPointOf(processor, target);
    c.pending.reset();
}

void PstateHardware::tick0F(int processor, double load, PowerSchemeKind scheme) {
    const Core& c = cores_[static_cast<std::size_t>(processor)];
    const auto& states = c.description.states;
    const auto status = hardware_.storedMsr(processor, kFidVidStatus);
    if (states.empty() || !status) return;
    const int fid = static_cast<int>(*status & 0x3F);
    int current = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (std::abs(states[i].fid - fid) < std::abs(states[static_cast<std::size_t>(current)].fid - fid)) {
            current = static_cast<int>(i);
        }
    }
    const int chosen = PstateGovernor::choose(scheme, load, static_cast<int>(states.size()), current);
    const auto& s = states[static_cast<std::size_t>(chosen)];
    const std::uint64_t kept = *status & ~(std::uint64_t{0x3F} << 32 | 0x3F);
    hardware_.setStoredMsr(processor, kFidVidStatus,
                           kept | static_cast<std::uint64_t>(s.vid) << 32 | static_cast<std::uint64_t>(s.fid));
}

} // namespace kestrune::sim
