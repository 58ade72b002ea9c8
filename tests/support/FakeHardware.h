#pragma once

// Small stand-ins for the hardware access objects, for tests, benchmarks and
// fuzz targets that must not need the tools device.

#include "hw/IoPortAdapter.h"
#include "hw/MmioAccess.h"
#include "hw/MsrAccess.h"
#include "hw/PciConfigAdapter.h"
#include "hw/PhysicalMemoryAccess.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kestrune::test {

inline std::string hex8(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Every register access of the fakes that are given a log, in order, one line each:
// "msr r C0010064", "msr w C0010064 80000000:00002C0A", "pci r 18.3.64",
// "pci w 18.3.64 = 00000000", "ext r 18.4.1E4", "ext w 18.4.1E4 = 00000000".
using AccessLog = std::vector<std::string>;

// Physical memory made of separate regions; bytes outside every region are
// unmapped, and a read that touches one fails (the bytes there stay as they were).
class FakePhysicalMemory : public PhysicalMemoryAccess {
public:
    struct Read {
        std::uint64_t address;
        std::uint16_t length;
        bool noPin;
    };

    void place(std::uint64_t address, std::vector<std::uint8_t> bytes) { regions_[address] = std::move(bytes); }

    void setCore(int) override {}

    bool read(std::uint32_t high, std::uint32_t low, void* destination, std::uint16_t length, bool noPin) override {
        const std::uint64_t address = std::uint64_t{high} << 32 | low;
        reads.push_back({address, length, noPin});
        bool ok = true;
        auto* out = static_cast<std::uint8_t*>(destination);
        for (std::uint16_t i = 0; i < length; ++i) ok = byteAt(address + i, out[i]) && ok;
        return ok;
    }

    bool write(std::uint32_t high, std::uint32_t low, const void* source, std::uint16_t length, bool) override {
        const std::uint64_t address = std::uint64_t{high} << 32 | low;
        const auto* in = static_cast<const std::uint8_t*>(source);
        for (std::uint16_t i = 0; i < length; ++i) {
            std::uint8_t* p = locate(address + i);
            if (p == nullptr) return false;
            *p = in[i];
        }
        return true;
    }

    bool search(std::int32_t start, std::uint32_t rangeLength, const void* pattern, std::uint32_t patternLength,
                std::uint32_t step, void* output, std::uint32_t outputLength, std::uint32_t& found, bool) override {
        ++searches;
        const auto first = static_cast<std::uint64_t>(static_cast<std::int64_t>(start));
        const auto* want = static_cast<const std::uint8_t*>(pattern);
        for (std::uint64_t a = first; a + patternLength <= first + rangeLength; a += step == 0 ? 1 : step) {
            bool match = true;
            for (std::uint32_t i = 0; i < patternLength && match; ++i) {
                std::uint8_t b = 0;
                match = byteAt(a + i, b) && b == want[i];
            }
            if (!match) continue;
            auto* out = static_cast<std::uint8_t*>(output);
            for (std::uint32_t i = 0; i < outputLength; ++i) {
                out[i] = 0;
                byteAt(a + i, out[i]);
            }
            found = static_cast<std::uint32_t>(a);
            return true;
        }
        return false;
    }

    std::vector<Read> reads;
    int searches = 0;

private:
    std::uint8_t* locate(std::uint64_t address) {
        auto it = regions_.upper_bound(address);
        if (it == regions_.begin()) return nullptr;
        --it;
        if (address - it->first >= it->second.size()) return nullptr;
        return &it->second[address - it->first];
    }
    bool byteAt(std::uint64_t address, std::uint8_t& out) {
        const std::uint8_t* p = locate(address);
        if (p == nullptr) return false;
        out = *p;
        return true;
    }

    std::map<std::uint64_t, std::vector<std::uint8_t>> regions_;
};

// PCI functions as 4 KiB configuration images, the same in both spaces (segment 0:
// an extended access to another segment fails). A function not placed is absent:
// it reads FFFFFFFFh and is not present, as on real hardware; with `allPresent`
// every function is present and reads 0 until written, for code that never probes
// and names only the registers it uses. Reads of every width are answered; only
// 32-bit writes are taken (a narrower one fails): they land in the image and in
// `writes` (a write to an absent function too). A function in `failing` hands over
// what its image holds but reports the read as failed, so that a caller that reads
// past a failure shows.
class FakePciConfig : public PciConfigAdapter {
public:
    using Key = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;  // bus, device, function
    using Space = std::array<std::uint8_t, 4096>;

    Space& function(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint32_t id) {
        Space& s = functions_[{bus, device, function}];
        s.fill(0);
        set32(bus, device, function, 0, id);
        return s;
    }
    // Places the function, empty, when it is absent.
    void set32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg, std::uint32_t v) {
        std::memcpy(image({bus, device, function}).data() + reg, &v, 4);
    }
    void set8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg, std::uint8_t v) {
        image({bus, device, function})[reg] = v;
    }
    // 0 for a function not placed.
    std::uint32_t get32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg) const {
        const auto it = functions_.find({bus, device, function});
        std::uint32_t v = 0;
        if (it != functions_.end()) std::memcpy(&v, it->second.data() + reg, 4);
        return v;
    }

    struct Write {
        Key function;
        std::uint16_t reg;
        std::uint32_t value;
    };
    std::vector<Write> writes;
    std::vector<Key> failing;
    int reads = 0;
    bool allPresent = false;
    AccessLog* log = nullptr;

protected:
    bool readConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t& value) override {
        ++reads;
        note(at, " r ", "");
        if (at.extended && at.segment != 0) return false;
        const auto bytes = static_cast<std::size_t>(width);
        if (at.reg + bytes > 4096) return false;
        const Key key{at.bus, at.device, at.function};
        auto it = functions_.find(key);
        if (it == functions_.end() && !allPresent) {
            value = 0xFFFFFFFFu;
            return true;
        }
        value = 0;
        if (it != functions_.end()) {
            for (std::size_t i = 0; i < bytes; ++i) value |= std::uint32_t{it->second[at.reg + i]} << (8 * i);
        }
        for (const Key& k : failing) {
            if (k == key) return false;
        }
        return true;
    }
    bool writeConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t value) override {
        if (width != AccessWidth::Dword || (at.extended && at.segment != 0)) return false;
        note(at, " w ", " = " + hex8(value));
        const Key key{at.bus, at.device, at.function};
        writes.push_back({key, at.reg, value});
        if (at.reg + 4u > 4096 || (!allPresent && functions_.count(key) == 0)) return true;
        std::memcpy(image(key).data() + at.reg, &value, 4);
        return true;
    }
    bool configPresent(const PciConfigAddress& at) override {
        return allPresent || functions_.count({at.bus, at.device, at.function}) != 0;
    }

private:
    Space& image(const Key& key) {
        auto [it, added] = functions_.try_emplace(key);
        if (added) it->second.fill(0);
        return it->second;
    }
    void note(const PciConfigAddress& at, const char* kind, const std::string& tail) {
        if (!log) return;
        char where[32];
        std::snprintf(where, sizeof where, "%X.%X.%X", at.device, at.function, at.reg);
        log->push_back((at.extended ? "ext" : "pci") + std::string(kind) + where + tail);
    }

    std::map<Key, Space> functions_;
};

// The configuration ports: CF8h latches an address, CFCh reads or writes the
// dword `config` answers for it. Every port access is logged.
class FakeIoPorts : public IoPortAdapter {
public:
    struct Access {
        std::uint16_t port;
        std::uint32_t value;
        bool write;
    };

    std::function<std::uint32_t(std::uint32_t address)> config = [](std::uint32_t) { return 0xFFFFFFFFu; };
    std::vector<Access> log;

    void setCore(int) override {}

protected:
    // Only dwords are modelled; a byte or word access does nothing and reports true.
    bool readPort(std::uint16_t port, AccessWidth width, std::uint32_t& value, bool) override {
        if (width != AccessWidth::Dword) return true;
        value = port == 0xCFC ? config(latched_) : 0xFFFFFFFFu;
        log.push_back({port, value, false});
        return true;
    }
    bool writePort(std::uint16_t port, AccessWidth width, std::uint32_t value, bool) override {
        if (width != AccessWidth::Dword) return true;
        if (port == 0xCF8) latched_ = value;
        log.push_back({port, value, true});
        return true;
    }

private:
    std::uint32_t latched_ = 0;
};

// One core's MSRs as a map; unknown registers read 0. Writing C001_0070h (or
// C001_0062h) moves the matching status register C001_0071h (C001_0063h) after
// `transitionDelay` status readings, as the processor does.
class FakeMsr : public MsrAccess {
public:
    std::map<std::uint32_t, std::uint64_t> regs;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> writes;
    std::map<std::uint32_t, int> readCount;
    AccessLog* log = nullptr;
    bool lastNoPin = false;
    // Status readings that still show the old value after a control write; -1: the status never follows.
    int transitionDelay = 0;

    void set(std::uint32_t msr, std::uint32_t high, std::uint32_t low) {
        regs[msr] = std::uint64_t{high} << 32 | low;
    }
    std::uint32_t low(std::uint32_t msr) const { return static_cast<std::uint32_t>(value(msr)); }
    std::uint32_t high(std::uint32_t msr) const { return static_cast<std::uint32_t>(value(msr) >> 32); }

    void setCore(int) override {}
    bool read(std::uint32_t msr, std::uint32_t& hi, std::uint32_t& lo, std::uint32_t, std::uint32_t,
              bool noPin) override {
        lastNoPin = noPin;
        ++readCount[msr];
        if (log) log->push_back("msr r " + hex8(msr));
        if (pending_ && pending_->status == msr) {
            if (pending_->readsLeft == 0) {
                regs[msr] = pending_->value;
                pending_.reset();
            } else {
                --pending_->readsLeft;
            }
        }
        hi = high(msr);
        lo = low(msr);
        return true;
    }
    bool write(std::uint32_t msr, std::uint32_t hi, std::uint32_t lo, std::uint32_t, std::uint32_t,
               bool noPin) override {
        lastNoPin = noPin;
        if (log) log->push_back("msr w " + hex8(msr) + " " + hex8(hi) + ":" + hex8(lo));
        set(msr, hi, lo);
        writes.emplace_back(msr, regs[msr]);
        if (transitionDelay >= 0) {
            if (msr == 0xC0010070) pending_ = Pending{0xC0010071, lo, transitionDelay};
            if (msr == 0xC0010062) pending_ = Pending{0xC0010063, lo & 7, transitionDelay};
        }
        return true;
    }

private:
    struct Pending {
        std::uint32_t status;
        std::uint64_t value;
        int readsLeft;
    };
    std::uint64_t value(std::uint32_t msr) const {
        const auto it = regs.find(msr);
        return it == regs.end() ? 0 : it->second;
    }
    std::optional<Pending> pending_;
};

// Memory-mapped registers; `dwords` answers reads, unknown addresses read FFFFFFFFh.
class FakeMmio : public MmioAccess {
public:
    struct Access {
        std::uint64_t address;
        bool noPin;
    };
    std::map<std::uint64_t, std::uint32_t> dwords;
    std::vector<Access> reads;
    std::vector<Access> writes;

    void setCore(int) override {}
    std::uint16_t map(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t&, std::uint64_t&, int) override {
        return 1;
    }
    std::uint16_t unmap(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    bool read32(std::uint32_t high, std::uint32_t low, std::uint32_t& value, bool noPin) override {
        const std::uint64_t a = std::uint64_t{high} << 32 | low;
        reads.push_back({a, noPin});
        const auto it = dwords.find(a);
        value = it == dwords.end() ? 0xFFFFFFFFu : it->second;
        return true;
    }
    bool write32(std::uint32_t high, std::uint32_t low, std::uint32_t value, bool noPin) override {
        const std::uint64_t a = std::uint64_t{high} << 32 | low;
        writes.push_back({a, noPin});
        dwords[a] = value;
        return true;
    }
};

} // namespace kestrune::test
