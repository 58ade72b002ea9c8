#include "sim/hardware/EcamWindow.h"

#include <algorithm>
#include <cstdio>

namespace kestrune::sim {

namespace {

constexpr std::uint64_t kBaseMask = 0x0000FFFFFFF00000ull;  // bits 47:20

std::uint64_t msrValue(std::uint64_t base, int busBits) {
    return (base & kBaseMask) | static_cast<std::uint64_t>(busBits) << 2 | 1;
}

int busBitsOf(std::uint64_t msr) {
    return std::min(8, static_cast<int>((msr >> 2) & 0xF));
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llXh", static_cast<unsigned long long>(v));
    return text;
}

} // namespace

EcamWindow::EcamWindow(SimHardware& hardware, const MachineDescription& machine,
                       std::optional<std::uint64_t> mcfgBase)
    : hardware_(hardware) {
    const EcamDescription& e = machine.ecam;
    std::optional<std::uint64_t> base = e.base ? e.base : mcfgBase;
    const bool modern = !machine.processors.empty() && machine.processors.front().cpu.family >= 0x10;
    if (!base && modern && !e.msrReadsZero) base = kDefaultBase;

    std::uint64_t value = 0;
    if (base && !e.msrReadsZero) value = msrValue(*base, e.busBits);
    for (std::size_t p = 0; p < machine.processors.size(); ++p) {
        const auto& processor = machine.processors[p];
        if (processor.cpu.family >= 0x10 && processor.msrs.count(kBaseMsr) == 0) {
            hardware_.setStoredMsr(static_cast<int>(p), kBaseMsr, value);
        }
    }

    // A base the file gives itself, for the MSR of processor 0, places the window when nothing else does.
    int busBits = e.busBits;
    if (!e.base && !mcfgBase && !machine.processors.empty()) {
        const auto& msrs = machine.processors.front().msrs;
        if (const auto raw = msrs.find(kBaseMsr); raw != msrs.end()) {
            base.reset();
            if (raw->second & 1) {
                base = raw->second & kBaseMask;
                busBits = busBitsOf(raw->second);
            }
        }
    }
    if (base && !place(*base, busBits)) {
        throw MachineError(machine.name, "ecam",
                           "the configuration window at " + hex(*base) +
                               " overlaps the machine's memory or its firmware");
    }

    hardware_.setMsrHandler(kBaseMsr, {[this](int p) { return hardware_.storedMsr(p, kBaseMsr); },
                                       [this](int p, std::uint64_t v) {
                                           if (!hardware_.storedMsr(p, kBaseMsr)) return false;
                                           hardware_.setStoredMsr(p, kBaseMsr, v);
                                           remove();
                                           // A window that cannot be placed there decodes nothing.
                                           if (v & 1) place(v & kBaseMask, busBitsOf(v));
                                           return true;
                                       }});
}

bool EcamWindow::place(std::uint64_t base, int busBits) {
    const std::uint64_t size = (std::uint64_t{1} << busBits) << 20;
    SimHardware& hw = hardware_;
    const bool placed = hw.addMmioWindow(
        base, size,
        {[&hw](std::uint64_t offset) {
             const auto value = hw.readPci(static_cast<int>(offset >> 20), static_cast<int>((offset >> 15) & 0x1F),
                                           static_cast<int>((offset >> 12) & 7),
                                           static_cast<std::uint16_t>(offset & 0xFFF), 4);
             return value.value_or(0xFFFFFFFFu);
         },
         [&hw](std::uint64_t offset, std::uint32_t value) {
             hw.writePci(static_cast<int>(offset >> 20), static_cast<int>((offset >> 15) & 0x1F),
                         static_cast<int>((offset >> 12) & 7), static_cast<std::uint16_t>(offset & 0xFFF), 4, value);
         }});
    if (placed) {
        base_ = base;
        size_ = size;
    }
    return placed;
}

void EcamWindow::remove() {
    if (base_) hardware_.removeMmioWindow(*base_);
    base_.reset();
    size_ = 0;
}

} // namespace kestrune::sim
