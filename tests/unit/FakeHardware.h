#pragma once

// Small stand-ins for the hardware access objects, for tests, benchmarks and
// fuzz targets that must not need the tools device.

#include "hw/IoPortAccess.h"
#include "hw/MmioAccess.h"
#include "hw/MsrAccess.h"
#include "hw/PciConfigAccess.h"
#include "hw/PhysicalMemoryAccess.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace kestrune::test {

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

// PCI functions as 4 KiB configuration images. An absent function reads
// FFFFFFFFh, as on real hardware; a function in `failing` makes reads fail.
class FakePciConfig : public PciConfigAccess {
public:
    using Key = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;
    using Space = std::array<std::uint8_t, 4096>;

    Space& function(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint32_t id) {
        Space& s = functions_[{bus, device, function}];
        s.fill(0);
        set32(bus, device, function, 0, id);
        return s;
    }
    void set32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg, std::uint32_t v) {
        std::memcpy(functions_.at({bus, device, function}).data() + reg, &v, 4);
    }
    void set8(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg, std::uint8_t v) {
        functions_.at({bus, device, function})[reg] = v;
    }

    bool read(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint32_t& v) override {
        return read32(b, d, f, r, v);
    }
    bool write(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint32_t v) override {
        return write32(b, d, f, r, v);
    }
    bool read8(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint8_t& v) override {
        return readAny(b, d, f, r, &v, 1);
    }
    bool write8(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override { return false; }
    bool read16(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint16_t& v) override {
        return readAny(b, d, f, r, &v, 2);
    }
    bool write16(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t) override { return false; }
    bool read32(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint32_t& v) override {
        return readAny(b, d, f, r, &v, 4);
    }
    bool write32(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint8_t r, std::uint32_t v) override {
        writes.push_back({{b, d, f}, r, v});
        auto it = functions_.find({b, d, f});
        if (it == functions_.end()) return true;
        std::memcpy(it->second.data() + r, &v, 4);
        return true;
    }
    bool extRead8(std::uint8_t, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                  std::uint8_t& v) override {
        return readAny(b, d, f, r, &v, 1);
    }
    bool extWrite8(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t) override {
        return false;
    }
    bool extRead16(std::uint8_t, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                   std::uint16_t& v) override {
        return readAny(b, d, f, r, &v, 2);
    }
    bool extWrite16(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t) override {
        return false;
    }
    bool extRead32(std::uint8_t, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                   std::uint32_t& v) override {
        return readAny(b, d, f, r, &v, 4);
    }
    bool extWrite32(std::uint8_t, std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r,
                    std::uint32_t v) override {
        return write32(b, d, f, static_cast<std::uint8_t>(r), v);
    }
    bool devicePresent(std::uint8_t b, std::uint8_t d, std::uint8_t f) override {
        return functions_.count({b, d, f}) != 0;
    }
    bool extDevicePresent(std::uint8_t, std::uint8_t b, std::uint8_t d, std::uint8_t f) override {
        return devicePresent(b, d, f);
    }

    struct Write {
        Key function;
        std::uint16_t reg;
        std::uint32_t value;
    };
    std::vector<Write> writes;
    std::vector<Key> failing;
    int reads = 0;

private:
    bool readAny(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint16_t r, void* out, std::size_t width) {
        ++reads;
        for (const Key& k : failing) {
            if (k == Key{b, d, f}) return false;
        }
        auto it = functions_.find({b, d, f});
        if (it == functions_.end()) {
            std::memset(out, 0xFF, width);
            return true;
        }
        if (r + width > 4096) return false;
        std::memcpy(out, it->second.data() + r, width);
        return true;
    }

    std::map<Key, Space> functions_;
};

// The configuration ports: CF8h latches an address, CFCh reads or writes the
// dword `config` answers for it. Every port access is logged.
class FakeIoPorts : public IoPortAccess {
public:
    struct Access {
        std::uint16_t port;
        std::uint32_t value;
        bool write;
    };

    std::function<std::uint32_t(std::uint32_t address)> config = [](std::uint32_t) { return 0xFFFFFFFFu; };
    std::vector<Access> log;

    void setCore(int) override {}
    bool read32Here(std::uint16_t port, std::uint32_t& value) override {
        value = port == 0xCFC ? config(latched_) : 0xFFFFFFFFu;
        log.push_back({port, value, false});
        return true;
    }
    bool write32Here(std::uint16_t port, std::uint32_t value) override {
        if (port == 0xCF8) latched_ = value;
        log.push_back({port, value, true});
        return true;
    }
    bool read8(std::uint16_t, std::uint8_t&, bool) override { return true; }
    bool write8(std::uint16_t, std::uint8_t, bool) override { return true; }
    bool read16(std::uint16_t, std::uint16_t&, bool) override { return true; }
    bool write16(std::uint16_t, std::uint16_t, bool) override { return true; }
    bool read32(std::uint16_t port, std::uint32_t& value, bool) override { return read32Here(port, value); }
    bool write32(std::uint16_t port, std::uint32_t value, bool) override { return write32Here(port, value); }

private:
    std::uint32_t latched_ = 0;
};

// MSRs of one core as a map; unknown registers read 0.
class FakeMsrRegisters : public MsrAccess {
public:
    std::map<std::uint32_t, std::uint64_t> registers;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> writes;

    void setCore(int) override {}
    bool read(std::uint32_t msr, std::uint32_t& high, std::uint32_t& low, std::uint32_t, std::uint32_t,
              bool) override {
        const auto it = registers.find(msr);
        const std::uint64_t v = it == registers.end() ? 0 : it->second;
        high = static_cast<std::uint32_t>(v >> 32);
        low = static_cast<std::uint32_t>(v);
        return true;
    }
    bool write(std::uint32_t msr, std::uint32_t high, std::uint32_t low, std::uint32_t, std::uint32_t,
               bool) override {
        const std::uint64_t v = std::uint64_t{high} << 32 | low;
        registers[msr] = v;
        writes.emplace_back(msr, v);
        return true;
    }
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
