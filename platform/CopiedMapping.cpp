#include "platform/CopiedMapping.h"

#include <algorithm>
#include <cstring>

namespace kestrune::platform {

CopiedMapping::CopiedMapping(std::uint64_t address, std::uint32_t length)
    : address_(address), length_(length), lead_(static_cast<std::size_t>(address & 7)), buffer_(lead_ + length, 0) {}

AccessResult CopiedMapping::load() {
    const AccessResult result = readBytes(address_, bytes(), length_);
    if (result == AccessResult::Done) original_.assign(bytes(), bytes() + length_);
    return result;
}

std::uint64_t CopiedMapping::address() const {
    return reinterpret_cast<std::uintptr_t>(buffer_.data() + lead_);
}

void CopiedMapping::unmap() {
    original_.resize(length_);
    std::size_t i = 0;
    while (i < length_) {
        const std::size_t groupEnd = std::min<std::size_t>(length_, i + (4 - ((address_ + i) & 3)));
        if (std::memcmp(bytes() + i, original_.data() + i, groupEnd - i) != 0) {
            writeBytes(address_ + i, bytes() + i, groupEnd - i);
        }
        i = groupEnd;
    }
    original_.assign(bytes(), bytes() + length_);
}

} // namespace kestrune::platform
