#pragma once

#include "hw/PhysicalMemoryAccess.h"

#include <cstdint>
#include <cstring>

namespace kestrune::fuzz {

// Physical memory that holds one block of bytes at `base`; everything else is
// unmapped and reads of it fail, leaving the destination as it was.
class FlatMemory final : public PhysicalMemoryAccess {
public:
    static constexpr std::uint64_t kBase = 0xF0000;

    FlatMemory(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void setCore(int) override {}

    bool read(std::uint32_t high, std::uint32_t low, void* destination, std::uint16_t length, bool) override {
        const std::uint64_t address = std::uint64_t{high} << 32 | low;
        if (address < kBase || address - kBase >= size_) return false;
        const std::uint64_t offset = address - kBase;
        const std::size_t n = offset + length <= size_ ? length : static_cast<std::size_t>(size_ - offset);
        std::memcpy(destination, data_ + offset, n);
        return n == length;
    }
    bool write(std::uint32_t, std::uint32_t, const void*, std::uint16_t, bool) override { return false; }

    bool search(std::int32_t start, std::uint32_t rangeLength, const void* pattern, std::uint32_t patternLength,
                std::uint32_t step, void* output, std::uint32_t outputLength, std::uint32_t& found, bool) override {
        const auto first = static_cast<std::uint64_t>(static_cast<std::int64_t>(start));
        for (std::uint64_t a = first; a + patternLength <= first + rangeLength; a += step) {
            if (a < kBase || a - kBase + patternLength > size_) continue;
            if (std::memcmp(data_ + (a - kBase), pattern, patternLength) != 0) continue;
            std::memset(output, 0, outputLength);
            const std::uint64_t offset = a - kBase;
            const std::size_t n =
                offset + outputLength <= size_ ? outputLength : static_cast<std::size_t>(size_ - offset);
            std::memcpy(output, data_ + offset, n);
            found = static_cast<std::uint32_t>(a);
            return true;
        }
        return false;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace kestrune::fuzz
