#pragma once

#include "platform/Platform.h"
#include "sim/machine/Machine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace kestrune::sim {

// The hardware of one simulated machine as the tools device reaches it: MSRs
// per processor, I/O ports, physical memory, PCI configuration space and the
// family 0Fh P-state transition. It starts from the machine description;
// behaviour beyond plain storage (registers that react to writes, decoders such
// as the configuration ports or an ECAM window) is plugged in through the
// handler registrations below, which replace or extend what is stored.
//
// Thread safety: every member locks one recursive mutex. Handlers run under
// that lock on the calling thread; they may call back into this object (to
// read or store other registers) but must not wait for another thread that
// uses it.
class SimHardware {
public:
    static constexpr std::size_t kPciConfigBytes = 4096;

    // Starts from `machine`. The bytes of its memory regions and firmware tables
    // move out of it into this object, so that a machine's memory is held once
    // (they can be large); the rest of `machine` is left as it was.
    explicit SimHardware(MachineDescription& machine);
    ~SimHardware();
    SimHardware(const SimHardware&) = delete;
    SimHardware& operator=(const SimHardware&) = delete;

    int processorCount() const { return processorCount_; }

    // ---- MSRs --------------------------------------------------------------------------------
    //
    // Each processor has its own stored MSRs. An access is served by the MSR's
    // handler when one is registered, else by the stored value; an MSR that has
    // neither does not exist and the access faults (the control call fails).

    struct MsrHandler {
        // The value on `processor`, or nothing when that processor has no such MSR.
        std::function<std::optional<std::uint64_t>(int processor)> read;
        // Takes a write on `processor`; false when it faults. Null: writes fault.
        std::function<bool(int processor, std::uint64_t value)> write;
    };
    // Serves every access to `msr` on every processor from now on (replaces an earlier handler).
    void setMsrHandler(std::uint32_t msr, MsrHandler handler);
    // The stored value, bypassing any handler; creates the MSR on that processor.
    void setStoredMsr(int processor, std::uint32_t msr, std::uint64_t value);
    std::optional<std::uint64_t> storedMsr(int processor, std::uint32_t msr) const;
    // What the RDMSR and WRMSR instructions do on `processor`.
    std::optional<std::uint64_t> readMsr(int processor, std::uint32_t msr);
    bool writeMsr(int processor, std::uint32_t msr, std::uint64_t value);

    // ---- I/O ports ---------------------------------------------------------------------------
    //
    // Stored ports hold one byte each; an access of 2 or 4 bytes covers that many
    // consecutive ports, low byte first. A port nobody stores or handles reads as
    // all ones (FFh per byte) and ignores writes, as an empty bus does. A handler
    // covers a range of ports and receives every access that starts in it, with
    // its full width.

    struct PortHandler {
        std::function<std::uint32_t(std::uint16_t port, int width)> read;
        std::function<void(std::uint16_t port, int width, std::uint32_t value)> write;  // may be null
    };
    void setPortHandler(std::uint16_t first, std::uint32_t count, PortHandler handler);
    void setStoredPort(std::uint16_t port, std::uint8_t value);
    // `width` is 1, 2 or 4.
    std::uint32_t readPort(std::uint16_t port, int width);
    void writePort(std::uint16_t port, int width, std::uint32_t value);

    // ---- PCI configuration space -------------------------------------------------------------
    //
    // Functions on segment 0, each with 4096 bytes of configuration space
    // (standard and extended). A function may have hooks: the read hook answers
    // first (nothing = use the stored bytes); the write hook sees a write first
    // and returns true when it has dealt with it (the stored bytes are then left
    // alone; it may store what it wants itself with setStoredPci32).

    using PciReadHook = std::function<std::optional<std::uint32_t>(std::uint16_t offset, int width)>;
    using PciWriteHook = std::function<bool(std::uint16_t offset, int width, std::uint32_t value)>;
    // Creates the function with zeroed space; an existing one is kept.
    void addPciFunction(int bus, int device, int function);
    bool hasPciFunction(int bus, int device, int function) const;
    // False when the function does not exist. Null hooks remove them.
    bool setPciHooks(int bus, int device, int function, PciReadHook read, PciWriteHook write);
    // Stores a dword at a 4-aligned offset, bypassing hooks; false when the function does not exist.
    bool setStoredPci32(int bus, int device, int function, std::uint16_t offset, std::uint32_t value);
    // Configuration accesses of width 1, 2 or 4 that lie inside the 4096 bytes
    // (callers check that). Nothing / false when the function does not exist.
    std::optional<std::uint32_t> readPci(int bus, int device, int function, std::uint16_t offset, int width);
    bool writePci(int bus, int device, int function, std::uint16_t offset, int width, std::uint32_t value);

    // ---- Physical memory ---------------------------------------------------------------------
    //
    // Sparse regions of plain bytes, and memory-mapped windows whose 32-bit
    // registers are served by handlers. Memory that neither backs reads as all
    // ones (FFh) and ignores writes. Addresses wrap at 2^64. No two areas overlap.

    // False when the region is empty, runs past 2^64 or overlaps an area.
    bool addMemoryRegion(std::uint64_t address, std::vector<std::uint8_t> bytes);
    struct MmioWindow {
        // `offset` is from the window's base, always 4-aligned.
        std::function<std::uint32_t(std::uint64_t offset)> read32;
        std::function<void(std::uint64_t offset, std::uint32_t value)> write32;  // may be null
    };
    // `base` and `size` must be 4-aligned and nonzero; false otherwise or on overlap.
    // Byte accesses to a window go through read32/write32 of the dwords they touch
    // (a partial write reads the dword first).
    bool addMmioWindow(std::uint64_t base, std::uint64_t size, MmioWindow window);
    // Removes the window that starts at `base`; false when there is none.
    bool removeMmioWindow(std::uint64_t base);
    void readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length);
    // The regions of plain bytes (not the windows), as first and last address, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> memoryRegions() const;
    void writePhysical(std::uint64_t address, const std::uint8_t* in, std::size_t length);

    // ---- Family 0Fh P-state transition -------------------------------------------------------
    //
    // Answers output word 1 (bits 5:0 FID reached, bits 11:6 VID reached), or
    // nothing when the request cannot be served (the call fails). The built-in
    // behaviour: word 1 bits 5:0 are the FID asked for, and the VID is word 0
    // bits 29:24 when word 1 bit 27 is set, else word 1 bits 10:6; the FID is
    // limited to the machine's max FID and the VID code kept from going below
    // its min VID (limits from the machine, else from MSR C001_0042h bits 21:16
    // of the low and the high half), and the stored
    // C001_0042h of `processor` gets the reached FID in bits 5:0 and VID in bits
    // 37:32. A processor without that MSR cannot make the transition.

    using PstateTransitionHandler =
        std::function<std::optional<std::uint32_t>(int processor, std::uint32_t word0, std::uint32_t word1)>;
    // Replaces the built-in behaviour (null restores it).
    void setPstateTransitionHandler(PstateTransitionHandler handler);
    std::optional<std::uint32_t> pstateTransition(int processor, std::uint32_t word0, std::uint32_t word1);

    // ---- Faults and observation --------------------------------------------------------------

    void setDeviceAbsent(bool absent);
    bool deviceAbsent() const;
    void setControlCodeFails(std::uint32_t code, bool fails);
    bool controlCodeFails(std::uint32_t code) const;

    // What the device saw when a control call arrived.
    struct ControlCall {
        std::uint32_t code = 0;
        int processor = 0;                      // the processor the calling thread ran on
        platform::AffinityMask threadMask = 0;  // the calling thread's mask
    };
    void recordControlCall(const ControlCall& call);
    std::optional<ControlCall> lastControlCall() const;
    std::uint64_t controlCallCount() const;

private:
    struct Area;
    struct PciFunction;
    using PciKey = std::tuple<int, int, int>;

    bool validProcessor(int processor) const { return processor >= 0 && processor < processorCount_; }
    const Area* areaAt(std::uint64_t address, std::uint64_t& nextStart) const;
    bool overlapsArea(std::uint64_t start, std::uint64_t last) const;
    std::optional<std::uint32_t> builtinTransition(int processor, std::uint32_t word0, std::uint32_t word1);

    mutable std::recursive_mutex mutex_;
    int processorCount_ = 0;

    std::vector<std::map<std::uint32_t, std::uint64_t>> msrs_;  // per processor
    std::map<std::uint32_t, MsrHandler> msrHandlers_;

    std::map<std::uint16_t, std::uint8_t> ports_;
    std::map<std::uint16_t, std::pair<std::uint32_t, PortHandler>> portHandlers_;  // first port -> (count, handler)

    std::map<PciKey, std::unique_ptr<PciFunction>> pci_;

    std::map<std::uint64_t, std::unique_ptr<Area>> areas_;  // by start address

    PstateTransitionLimits transitionLimits_;
    PstateTransitionHandler transitionHandler_;

    bool deviceAbsent_ = false;
    std::set<std::uint32_t> failingCodes_;
    std::optional<ControlCall> lastCall_;
    std::uint64_t callCount_ = 0;
};

} // namespace kestrune::sim
