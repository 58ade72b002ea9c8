#pragma once

#include "hw/PhysicalMemoryAccess.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrune::fuzz {

// Physical memory described by a fuzzer's input: a list of placements anywhere in
// the first 4 GiB, so that a small input can put tables wherever the ACPI
// directory looks (the BIOS area, wherever the lists point) and make lists long
// enough to reach the directory's bounds. Everything not placed is unmapped: a
// read of it leaves the destination as it was and reports failure.
//
// Each placement starts with a byte whose low two bits say what it is; numbers
// are little-endian:
//   0 bytes     address (4), length (2), then that many bytes of the input
//   1 repeat    address (4), stride (2), count (2), length (1), then the bytes:
//               copy i lies at address + i * stride
//   2 sequence  address (4), count (2), first (4), step (4): count entries
//               first + i * step at address + i * width, where width is 8 when
//               bit 2 of the first byte is set (XSDT entries), else 4 (RSDT entries)
//   3           ends the list; the rest of the input is ignored
// A later placement lies over an earlier one.
//
// Nothing here is instrumented for coverage: the memory model's own branches are
// not what the fuzzer should explore, and reading tens of MiB through it must stay fast.
#define KESTRUNE_FUZZ_UNCOVERED __attribute__((no_sanitize("coverage")))

class SparseMemory final : public PhysicalMemoryAccess {
public:
    static constexpr std::size_t kMaxPlacements = 256;

    KESTRUNE_FUZZ_UNCOVERED
    SparseMemory(const std::uint8_t* data, std::size_t size) {
        std::size_t at = 0;
        const auto take = [&](std::size_t n) {
            std::uint64_t v = 0;
            for (std::size_t i = 0; i < n && at < size; ++i, ++at) v |= std::uint64_t{data[at]} << (8 * i);
            return v;
        };
        while (at < size && placements_.size() < kMaxPlacements) {
            const std::uint8_t op = data[at++];
            Placement p;
            p.kind = static_cast<Kind>(op & 3);
            if (p.kind == Kind::End) break;
            p.address = take(4);
            if (p.kind == Kind::Bytes) {
                const std::size_t length = std::min<std::size_t>(take(2), size - at);
                p.bytes = data + at;
                p.length = length;
                p.stride = std::max<std::size_t>(1, length);
                p.count = 1;
                at += length;
            } else if (p.kind == Kind::Repeat) {
                p.stride = std::max<std::uint64_t>(1, take(2));
                p.count = std::max<std::uint64_t>(1, take(2));
                const std::size_t length = std::min<std::size_t>(take(1), size - at);
                p.bytes = data + at;
                p.length = length;
                at += length;
            } else {
                p.count = take(2);
                p.first = take(4);
                p.step = take(4);
                p.stride = (op & 4) != 0 ? 8 : 4;
                p.length = p.stride;
            }
            if (p.length != 0 && p.count != 0) placements_.push_back(p);
        }
    }

    void setCore(int) override {}

    KESTRUNE_FUZZ_UNCOVERED
    bool read(std::uint32_t high, std::uint32_t low, void* destination, std::uint16_t length, bool) override {
        return readRange(std::uint64_t{high} << 32 | low, static_cast<std::uint8_t*>(destination), length);
    }
    bool write(std::uint32_t, std::uint32_t, const void*, std::uint16_t, bool) override { return false; }

    KESTRUNE_FUZZ_UNCOVERED
    bool search(std::int32_t start, std::uint32_t rangeLength, const void* pattern, std::uint32_t patternLength,
                std::uint32_t step, void* output, std::uint32_t outputLength, std::uint32_t& found, bool) override {
        if (step == 0 || patternLength == 0) return false;
        const auto first = static_cast<std::uint64_t>(static_cast<std::int64_t>(start));
        // The range at once, then compared in place: the BIOS area is searched on every input.
        const std::size_t span = std::size_t{rangeLength} + outputLength;
        std::vector<std::uint8_t> bytes(span, 0);
        std::vector<std::uint8_t> mapped(span, 0);
        fill(first, bytes.data(), span, mapped.data());
        for (std::size_t o = 0; o + patternLength <= rangeLength; o += step) {
            if (std::memcmp(bytes.data() + o, pattern, patternLength) != 0) continue;
            if (std::memchr(mapped.data() + o, 0, patternLength) != nullptr) continue;
            std::memcpy(output, bytes.data() + o, outputLength);
            found = static_cast<std::uint32_t>(first + o);
            return true;
        }
        return false;
    }

private:
    enum class Kind : std::uint8_t { Bytes = 0, Repeat = 1, Sequence = 2, End = 3 };
    struct Placement {
        Kind kind = Kind::Bytes;
        std::uint64_t address = 0;
        const std::uint8_t* bytes = nullptr;
        std::uint64_t length = 0;  // of one copy or entry
        std::uint64_t stride = 0;  // between copies or entries
        std::uint64_t count = 0;
        std::uint64_t first = 0;
        std::uint64_t step = 0;
    };

    KESTRUNE_FUZZ_UNCOVERED
    bool readRange(std::uint64_t address, std::uint8_t* out, std::size_t length) const {
        std::vector<std::uint8_t> mapped(length, 0);
        fill(address, out, length, mapped.data());
        return std::memchr(mapped.data(), 0, length) == nullptr;
    }

    // Writes what the placements put in [address, address + length) into `out`
    // and marks those bytes in `mapped` (1); other bytes are left alone.
    KESTRUNE_FUZZ_UNCOVERED
    void fill(std::uint64_t address, std::uint8_t* out, std::size_t length, std::uint8_t* mapped) const {
        const std::uint64_t end = address + length;
        for (const Placement& p : placements_) {
            const std::uint64_t pEnd = p.address + (p.count - 1) * p.stride + p.length;
            if (pEnd <= address || p.address >= end) continue;
            // The copies or entries that can reach the range; the last copy is whole,
            // earlier ones only up to the next (a later copy lies over an earlier one).
            const std::uint64_t from = address > p.address + p.length ? (address - p.address - p.length) / p.stride : 0;
            for (std::uint64_t i = from; i < p.count; ++i) {
                const std::uint64_t at = p.address + i * p.stride;
                if (at >= end) break;
                const std::uint64_t piece = i + 1 < p.count ? std::min(p.length, p.stride) : p.length;
                const std::uint64_t lo = std::max(at, address);
                const std::uint64_t hi = std::min(at + piece, end);
                if (lo >= hi) continue;
                std::memset(mapped + (lo - address), 1, hi - lo);
                if (p.kind != Kind::Sequence) {
                    std::memcpy(out + (lo - address), p.bytes + (lo - at), hi - lo);
                    continue;
                }
                const std::uint64_t value = p.first + i * p.step;
                std::uint8_t entry[8];
                for (std::size_t b = 0; b < sizeof entry; ++b) entry[b] = static_cast<std::uint8_t>(value >> (8 * b));
                std::memcpy(out + (lo - address), entry + (lo - at), hi - lo);
            }
        }
    }

    std::vector<Placement> placements_;
};

} // namespace kestrune::fuzz

#undef KESTRUNE_FUZZ_UNCOVERED
