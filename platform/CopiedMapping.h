#pragma once

#include "platform/ToolsDeviceBackend.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune::platform {

// A mapping of physical memory that is a copy in this process: filled by load(),
// and on unmap every dword (of physical addresses) in which a byte changed is
// written back as a whole, so that a register sees the value stored into it.
// The copy keeps the physical address's alignment within 8 bytes, as a page
// mapping keeps its offset: a 4-aligned register stays 4-aligned. A subclass
// says how the bytes are read and written.
class CopiedMapping : public PhysicalMapping {
public:
    CopiedMapping(std::uint64_t address, std::uint32_t length);

    // Reads the bytes the mapping shows; what is not Done leaves the copy unusable.
    AccessResult load();
    std::uint64_t address() const override;
    void unmap() override;

protected:
    virtual AccessResult readBytes(std::uint64_t address, std::uint8_t* out, std::size_t length) = 0;
    virtual void writeBytes(std::uint64_t address, const std::uint8_t* in, std::size_t length) = 0;

private:
    std::uint8_t* bytes() { return buffer_.data() + lead_; }

    std::uint64_t address_;              // physical address of the first byte mapped
    std::uint32_t length_;
    std::size_t lead_;                   // bytes before it in `buffer_`
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> original_; // the bytes as last loaded or written back, to find what changed
};

} // namespace kestrune::platform
