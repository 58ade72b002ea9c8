#pragma once

#include "FakeHardware.h"
#include "acpi/AcpiTableDirectory.h"
#include "sim/firmware/AcpiTableBuilder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::test {

inline std::unique_ptr<FakePhysicalMemory> memoryWith(const sim::AcpiImage& image) {
    auto memory = std::make_unique<FakePhysicalMemory>();
    for (const auto& region : image.regions) memory->place(region.address, region.bytes);
    return memory;
}

inline const sim::AcpiPlacedTable& placed(const sim::AcpiImage& image, const std::string& name) {
    for (const auto& t : image.tables) {
        if (t.name == name) return t;
    }
    throw std::runtime_error("no table " + name + " in the image");
}

// A table with a valid checksum: signature, then `body` after the 36-byte header.
inline std::vector<std::uint8_t> rawTable(const char* signature, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> t(36, 0);
    std::memcpy(t.data(), signature, 4);
    t.insert(t.end(), body.begin(), body.end());
    const auto length = static_cast<std::uint32_t>(t.size());
    std::memcpy(t.data() + 4, &length, 4);
    t[8] = 2;
    unsigned sum = 0;
    for (std::uint8_t b : t) sum += b;
    t[9] = static_cast<std::uint8_t>(-sum);
    return t;
}

inline void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}
inline void put64(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value) {
    std::memcpy(bytes.data() + offset, &value, 8);
}

inline std::string pointerText(std::uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)));
    return text;
}

// The DSDT and SSDTs of an image scanned for _PSS packages.
inline sim::AcpiPssEntry pss(std::uint64_t f, std::uint64_t p, std::uint64_t l, std::uint64_t b, std::uint64_t c,
                             std::uint64_t s) {
    return {f, p, l, b, c, s};
}

} // namespace kestrune::test
