/*
 * Implements the simulated machine's hardware as per-processor MSR maps, byte-wide ports,
 * 4096-byte PCI configuration arrays and a start-ordered map of memory areas, where each access
 * first tries a registered handler and otherwise falls back to the stored state. The constructor
 * copies MSRs and ports from the description, moves the memory and firmware bytes out of it, and
 * throws MachineError when a region cannot be placed. Physical reads and writes walk that ordered
 * map chunk by chunk, splitting at area ends, gaps and the wrap to address 0. Every public member
 * takes the recursive mutex, so builtinTransition and handlers can call readMsr or setStoredMsr
 * again on the same thread.
 */
#include "sim/hardware/SimHardware.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace kestrune::sim {

namespace {

constexpr std::uint32_t kFidVidStatusMsr = 0xC0010042;  // family 0Fh FIDVID_STATUS

std::uint32_t widthMask(int width) {
    // Width 1 gives FFh and width 2 gives FFFFh; width 4 or more returns the full mask directly,
    // because shifting a 32-bit value by 32 is undefined.
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

} // namespace

// A region of plain bytes, or a window served by handlers.
struct SimHardware::Area {
    std::uint64_t start = 0;
    std::uint64_t last = 0;  // inclusive, so that an area may end at 2^64 - 1
    bool isWindow = false;
    // Used only when isWindow is false; its size is always last - start + 1.
    std::vector<std::uint8_t> bytes;
    // Used only when isWindow is true.
    MmioWindow window;
};

struct SimHardware::PciFunction {
    // Zero-initialised, so offsets the description never sets read as 0.
    std::array<std::uint8_t, kPciConfigBytes> config{};
    PciReadHook read;
    PciWriteHook write;
};

SimHardware::SimHardware(MachineDescription& machine) {
    processorCount_ = static_cast<int>(machine.processors.size());
    msrs_.resize(machine.processors.size());
    // Copied by index, so msrs_[p] belongs to OS processor p.
    for (std::size_t p = 0; p < machine.processors.size(); ++p) msrs_[p] = machine.processors[p].msrs;
    ports_ = machine.ports;
    for (std::size_t i = 0; i < machine.memory.size(); ++i) {
        // On failure the message names the offending entry, for example memory[2].
        if (!addMemoryRegion(machine.memory[i].address, std::move(machine.memory[i].bytes))) {
            throw MachineError(machine.name, "memory[" + std::to_string(i) + "]",
                               "is empty, runs past the end of the address space or overlaps another region");
        }
    }
    // The entries now hold moved-from byte vectors, so the list is cleared rather than left with
    // empty regions.
    machine.memory.clear();
    if (machine.firmware) {
        for (AcpiMemoryRegion& table : machine.firmware->regions) {
            if (!addMemoryRegion(table.address, std::move(table.bytes))) {
                throw MachineError(machine.name, "acpi", "a table overlaps another region of memory");
            }
        }
        machine.firmware->regions.clear();
    }
    for (const PciFunctionDescription& f : machine.pci) {
        addPciFunction(f.bus, f.device, f.function);
        // Each configured dword goes through setStoredPci32, and its false result for an unaligned
        // or out-of-range offset is ignored.
        for (const auto& [offset, value] : f.config) setStoredPci32(f.bus, f.device, f.function, offset, value);
    }
    transitionLimits_ = machine.pstateTransition;
    deviceAbsent_ = machine.faults.deviceAbsent;
    failingCodes_ = machine.faults.failingControlCodes;
}

SimHardware::~SimHardware() = default;

// ---- MSRs ------------------------------------------------------------------------------------

void SimHardware::setMsrHandler(std::uint32_t msr, MsrHandler handler) {
    std::lock_guard lock(mutex_);
    msrHandlers_[msr] = std::move(handler);
}

void SimHardware::setStoredMsr(int processor, std::uint32_t msr, std::uint64_t value) {
    std::lock_guard lock(mutex_);
    // A write for a processor outside 0..processorCount-1 is dropped without any error.
    if (validProcessor(processor)) msrs_[static_cast<std::size_t>(processor)][msr] = value;
}

std::optional<std::uint64_t> SimHardware::storedMsr(int processor, std::uint32_t msr) const {
    std::lock_guard lock(mutex_);
    if (!validProcessor(processor)) return std::nullopt;
    const auto& m = msrs_[static_cast<std::size_t>(processor)];
    const auto it = m.find(msr);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint64_t> SimHardware::readMsr(int processor, std::uint32_t msr) {
    std::lock_guard lock(mutex_);
    if (!validProcessor(processor)) return std::nullopt;
    if (const auto h = msrHandlers_.find(msr); h != msrHandlers_.end()) {
        // A registered handler hides the stored value entirely: a handler with no read makes the
        // MSR fault instead of falling back to the map.
        return h->second.read ? h->second.read(processor) : std::nullopt;
    }
    // Re-locks the recursive mutex on the same thread.
    return storedMsr(processor, msr);
}

bool SimHardware::writeMsr(int processor, std::uint32_t msr, std::uint64_t value) {
    std::lock_guard lock(mutex_);
    if (!validProcessor(processor)) return false;
    if (const auto h = msrHandlers_.find(msr); h != msrHandlers_.end()) {
        // A handler with a null write makes every write fault.
        return h->second.write && h->second.write(processor, value);
    }
    auto& m = msrs_[static_cast<std::size_t>(processor)];
    const auto it = m.find(msr);
    // Writes never create an MSR; only setStoredMsr does, so an MSR absent from the map faults.
    if (it == m.end()) return false;
    it->second = value;
    return true;
}

// ---- Ports -----------------------------------------------------------------------------------

void SimHardware::setPortHandler(std::uint16_t first, std::uint32_t count, PortHandler handler) {
    std::lock_guard lock(mutex_);
    if (count == 0) return;
    // Clamps the range so it ends at port FFFFh; for example, first FFF0h with count 20h keeps 10h
    // ports. A second handler with the same first port replaces the earlier one.
    count = std::min<std::uint32_t>(count, 0x10000u - first);
    portHandlers_[first] = {count, std::move(handler)};
}

void SimHardware::setStoredPort(std::uint16_t port, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    ports_[port] = value;
}

std::uint32_t SimHardware::readPort(std::uint16_t port, int width) {
    std::lock_guard lock(mutex_);
    // upper_bound returns the first handler starting after `port`, so the one before it is the
    // only candidate. For example, with a handler at CF8h covering 8 ports, port CFCh gives 4 < 8
    // and is handled.
    if (auto it = portHandlers_.upper_bound(port); it != portHandlers_.begin()) {
        --it;
        // A handler without read lets the read fall through to the stored bytes.
        if (port - it->first < static_cast<int>(it->second.first) && it->second.second.read) {
            return it->second.second.read(port, width) & widthMask(width);
        }
    }
    std::uint32_t value = 0;
    // Assembles the value low byte first; unstored ports and bytes beyond port FFFFh read as FFh.
    for (int i = 0; i < width; ++i) {
        const std::uint32_t p = std::uint32_t{port} + static_cast<std::uint32_t>(i);
        std::uint8_t byte = 0xFF;
        if (p <= 0xFFFF) {
            if (const auto it = ports_.find(static_cast<std::uint16_t>(p)); it != ports_.end()) byte = it->second;
        }
        value |= std::uint32_t{byte} << (8 * i);
    }
    return value;
}

void SimHardware::writePort(std::uint16_t port, int width, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    if (auto it = portHandlers_.upper_bound(port); it != portHandlers_.begin()) {
        --it;
        // Inside a handler's range the write never reaches the stored ports, even when the
        // handler's write is null.
        if (port - it->first < static_cast<int>(it->second.first)) {
            if (it->second.second.write) it->second.second.write(port, width, value & widthMask(width));
            return;
        }
    }
    for (int i = 0; i < width; ++i) {
        const std::uint32_t p = std::uint32_t{port} + static_cast<std::uint32_t>(i);
        if (p > 0xFFFF) break;
        // Only ports that already exist are updated; a write never creates a port.
        if (const auto it = ports_.find(static_cast<std::uint16_t>(p)); it != ports_.end()) {
            it->second = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
}

// ---- PCI -------------------------------------------------------------------------------------

void SimHardware::addPciFunction(int bus, int device, int function) {
    std::lock_guard lock(mutex_);
    auto& slot = pci_[{bus, device, function}];
    // An existing function keeps its configuration bytes and hooks.
    if (!slot) slot = std::make_unique<PciFunction>();
}

bool SimHardware::hasPciFunction(int bus, int device, int function) const {
    std::lock_guard lock(mutex_);
    return pci_.count({bus, device, function}) != 0;
}

bool SimHardware::setPciHooks(int bus, int device, int function, PciReadHook read, PciWriteHook write) {
    std::lock_guard lock(mutex_);
    const auto it = pci_.find({bus, device, function});
    if (it == pci_.end()) return false;
    it->second->read = std::move(read);
    it->second->write = std::move(write);
    return true;
}

bool SimHardware::setStoredPci32(int bus, int device, int function, std::uint16_t offset, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    const auto it = pci_.find({bus, device, function});
    // Rejects an offset that is not a multiple of 4, or one at or past 4096.
    if (it == pci_.end() || offset % 4 != 0 || offset >= kPciConfigBytes) return false;
    for (std::size_t i = 0; i < 4; ++i) it->second->config[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
}

std::optional<std::uint32_t> SimHardware::readPci(int bus, int device, int function, std::uint16_t offset,
                                                  int width) {
    std::lock_guard lock(mutex_);
    const auto it = pci_.find({bus, device, function});
    if (it == pci_.end()) return std::nullopt;
    PciFunction& f = *it->second;
    if (f.read) {
        // A hook returning nothing falls through to the stored bytes.
        if (const auto v = f.read(offset, width)) return *v & widthMask(width);
    }
    std::uint32_t value = 0;
    // Bytes past offset 4095 are skipped, so they stay 0 in the result.
    for (int i = 0; i < width && offset + i < static_cast<int>(kPciConfigBytes); ++i) {
        value |= std::uint32_t{f.config[static_cast<std::size_t>(offset + i)]} << (8 * i);
    }
    return value;
}

bool SimHardware::writePci(int bus, int device, int function, std::uint16_t offset, int width, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    const auto it = pci_.find({bus, device, function});
    if (it == pci_.end()) return false;
    PciFunction& f = *it->second;
    value &= widthMask(width);
    // When the hook returns false, the write goes into the stored bytes.
    if (f.write && f.write(offset, width, value)) return true;
    for (int i = 0; i < width && offset + i < static_cast<int>(kPciConfigBytes); ++i) {
        f.config[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return true;
}

// ---- Physical memory -------------------------------------------------------------------------

bool SimHardware::overlapsArea(std::uint64_t start, std::uint64_t last) const {
    // The first area that ends at or after `start` is the only candidate.
    auto it = areas_.upper_bound(start);
    if (it != areas_.begin()) {
        auto prev = std::prev(it);
        // The area that starts at or below `start` still covers it.
        if (prev->second->last >= start) return true;
    }
    // Otherwise the next area overlaps if it begins no later than `last`.
    return it != areas_.end() && it->second->start <= last;
}

const SimHardware::Area* SimHardware::areaAt(std::uint64_t address, std::uint64_t& nextStart) const {
    auto it = areas_.upper_bound(address);
    // A real area above `address` must start past it, so 0 can safely mean that no area lies
    // above.
    nextStart = it == areas_.end() ? 0 : it->second->start;  // 0: no area above (areas above start past address)
    if (it == areas_.begin()) return nullptr;
    const Area* a = std::prev(it)->second.get();
    // When the preceding area ends before `address`, the address falls in a gap.
    return a->last >= address ? a : nullptr;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> SimHardware::memoryRegions() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
    for (const auto& [start, area] : areas_) {
        if (!area->isWindow) regions.emplace_back(area->start, area->last);
    }
    return regions;
}

bool SimHardware::addMemoryRegion(std::uint64_t address, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // This test catches address + size - 1 overflowing; for example, at address
    // FFFF_FFFF_FFFF_FFF0h, ~address is Fh, so at most 16 bytes fit.
    if (bytes.empty() || bytes.size() - 1 > ~address) return false;
    const std::uint64_t last = address + (bytes.size() - 1);
    if (overlapsArea(address, last)) return false;
    auto area = std::make_unique<Area>();
    area->start = address;
    area->last = last;
    area->bytes = std::move(bytes);
    areas_[address] = std::move(area);
    return true;
}

bool SimHardware::addMmioWindow(std::uint64_t base, std::uint64_t size, MmioWindow window) {
    std::lock_guard lock(mutex_);
    // read32 is required and write32 is optional.
    if (size == 0 || base % 4 != 0 || size % 4 != 0 || size - 1 > ~base || !window.read32) return false;
    const std::uint64_t last = base + (size - 1);
    if (overlapsArea(base, last)) return false;
    auto area = std::make_unique<Area>();
    area->start = base;
    area->last = last;
    area->isWindow = true;
    area->window = std::move(window);
    areas_[base] = std::move(area);
    return true;
}

bool SimHardware::removeMmioWindow(std::uint64_t base) {
    std::lock_guard lock(mutex_);
    const auto it = areas_.find(base);
    if (it == areas_.end() || !it->second->isWindow) return false;
    // Erasing the area destroys the window's handlers with it.
    areas_.erase(it);
    return true;
}

void SimHardware::readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length) {
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t a = address + done;
        std::uint64_t n = length - done;
        // ~a + 1 is the number of bytes left before the wrap; for example, a =
        // FFFF_FFFF_FFFF_FFFEh gives 2. The case a == 0 is skipped because the expression would
        // overflow to 0.
        if (a != 0) n = std::min<std::uint64_t>(n, ~a + 1);  // stop at the wrap to address 0
        std::uint64_t next = 0;
        const Area* area = areaAt(a, next);
        if (!area) {
            // In a gap the chunk stops at the next area's start; when next is 0 it runs to the
            // wrap or the end of the request.
            if (next > a) n = std::min<std::uint64_t>(n, next - a);
            std::memset(out + done, 0xFF, n);
        } else {
            // Taking n - 1 and adding 1 back clamps the chunk to the area's end without
            // overflowing when last - a is 2^64 - 1.
            n = std::min<std::uint64_t>(n - 1, area->last - a) + 1;
            const std::uint64_t offset = a - area->start;
            if (!area->isWindow) {
                std::memcpy(out + done, area->bytes.data() + offset, n);
            } else {
                // One read32 per dword touched.
                for (std::uint64_t i = 0; i < n;) {
                    const std::uint64_t o = offset + i;
                    // The first dword may start mid-way. For example, offset 6 with n 4 reads
                    // dword 4 for lanes 2 and 3, then dword 8 for lanes 0 and 1.
                    const std::uint32_t dword = area->window.read32(o & ~std::uint64_t{3});
                    for (std::uint64_t lane = o & 3; lane < 4 && i < n; ++lane, ++i) {
                        out[done + i] = static_cast<std::uint8_t>(dword >> (8 * lane));
                    }
                }
            }
        }
        // After a chunk ends at the wrap, the next pass continues at address 0.
        done += n;
    }
}

void SimHardware::writePhysical(std::uint64_t address, const std::uint8_t* in, std::size_t length) {
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t a = address + done;
        std::uint64_t n = length - done;
        if (a != 0) n = std::min<std::uint64_t>(n, ~a + 1);
        std::uint64_t next = 0;
        Area* area = const_cast<Area*>(areaAt(a, next));
        if (!area) {
            // An unbacked chunk is still counted as done, so the loop moves on past the gap.
            if (next > a) n = std::min<std::uint64_t>(n, next - a);  // unbacked: the write goes nowhere
        } else {
            n = std::min<std::uint64_t>(n - 1, area->last - a) + 1;
            const std::uint64_t offset = a - area->start;
            if (!area->isWindow) {
                std::memcpy(area->bytes.data() + offset, in + done, n);
            } else if (area->window.write32) {
                for (std::uint64_t i = 0; i < n;) {
                    const std::uint64_t o = offset + i;
                    const std::uint64_t aligned = o & ~std::uint64_t{3};
                    // Only whole, aligned dwords skip the read; partial dwords are read first so
                    // that untouched lanes keep their value.
                    const bool whole = (o & 3) == 0 && n - i >= 4;
                    std::uint32_t dword = whole ? 0 : area->window.read32(aligned);
                    for (std::uint64_t lane = o & 3; lane < 4 && i < n; ++lane, ++i) {
                        dword = (dword & ~(0xFFu << (8 * lane))) | std::uint32_t{in[done + i]} << (8 * lane);
                    }
                    area->window.write32(aligned, dword);
                }
            }
        }
        done += n;
    }
}

// ---- P-state transition ----------------------------------------------------------------------

void SimHardware::setPstateTransitionHandler(PstateTransitionHandler handler) {
    std::lock_guard lock(mutex_);
    transitionHandler_ = std::move(handler);
}

std::optional<std::uint32_t> SimHardware::pstateTransition(int processor, std::uint32_t word0, std::uint32_t word1) {
    std::lock_guard lock(mutex_);
    if (!validProcessor(processor)) return std::nullopt;
    // A registered handler replaces the built-in behaviour completely, including its update of
    // C001_0042h.
    if (transitionHandler_) return transitionHandler_(processor, word0, word1);
    return builtinTransition(processor, word0, word1);
}

std::optional<std::uint32_t> SimHardware::builtinTransition(int processor, std::uint32_t word0, std::uint32_t word1) {
    // This goes through readMsr, so a handler registered for C001_0042h answers instead of the
    // stored value; with neither, the transition fails.
    const auto status = readMsr(processor, kFidVidStatusMsr);
    if (!status) return std::nullopt;
    const auto low = static_cast<std::uint32_t>(*status);
    const auto high = static_cast<std::uint32_t>(*status >> 32);
    // A limit set in the machine description takes precedence over the MSR's bits 21:16.
    const std::uint32_t maxFid = transitionLimits_.maxFid ? static_cast<std::uint32_t>(*transitionLimits_.maxFid)
                                                          : (low >> 16) & 0x3F;
    const std::uint32_t minVid = transitionLimits_.minVid ? static_cast<std::uint32_t>(*transitionLimits_.minVid)
                                                          : (high >> 16) & 0x3F;
    // For example, a request for FID 20h with a max FID of 1Ah yields 1Ah.
    const std::uint32_t fid = std::min(word1 & 0x3F, maxFid);
    // With bit 27 of the control value set, word 0 carries the whole six-bit VID
    // in bits 29:24; the control value's own field has room for five bits only.
    const std::uint32_t asked = (word1 & (1u << 27)) != 0 ? (word0 >> 24) & 0x3F : (word1 >> 6) & 0x1F;
    // The VID is raised to minVid as a number; for example, a request for 08h with minVid 0Ch
    // yields 0Ch.
    const std::uint32_t vid = std::max(asked, minVid);
    // Only bits 5:0 of each half change, so the start and max fields are kept.
    const std::uint64_t reached = std::uint64_t{(high & ~0x3Fu) | vid} << 32 | ((low & ~0x3Fu) | fid);
    // This bypasses any handler on the MSR and creates the MSR if absent.
    setStoredMsr(processor, kFidVidStatusMsr, reached);
    // For example, FID 0Ah and VID 12h give 0Ah | 480h = 48Ah.
    return fid | vid << 6;
}

// ---- Faults and observation ------------------------------------------------------------------

void SimHardware::setDeviceAbsent(bool absent) {
    std::lock_guard lock(mutex_);
    deviceAbsent_ = absent;
}

bool SimHardware::deviceAbsent() const {
    std::lock_guard lock(mutex_);
    return deviceAbsent_;
}

void SimHardware::setControlCodeFails(std::uint32_t code, bool fails) {
    std::lock_guard lock(mutex_);
    if (fails) {
        // Adding a code that is already failing changes nothing.
        failingCodes_.insert(code);
    } else {
        failingCodes_.erase(code);
    }
}

bool SimHardware::controlCodeFails(std::uint32_t code) const {
    std::lock_guard lock(mutex_);
    return failingCodes_.count(code) != 0;
}

void SimHardware::recordControlCall(const ControlCall& call) {
    std::lock_guard lock(mutex_);
    // Only the latest call is kept, while callCount_ counts every call.
    lastCall_ = call;
    ++callCount_;
}

std::optional<SimHardware::ControlCall> SimHardware::lastControlCall() const {
    std::lock_guard lock(mutex_);
    return lastCall_;
}

std::uint64_t SimHardware::controlCallCount() const {
    std::lock_guard lock(mutex_);
    return callCount_;
}

} // namespace kestrune::sim
