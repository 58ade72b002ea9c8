#include "platform/ToolsDeviceBackend.h"

namespace kestrune::platform {

namespace {

// Registers want one access of their width: whole dwords where the mapping is
// 4-aligned and the length a multiple of 4, else bytes, never a library copy
// that may use wider or repeated accesses.
void copyIn(std::uintptr_t mapped, std::uint8_t* out, std::size_t length) {
    if (mapped % 4 == 0 && length % 4 == 0) {
        for (std::size_t i = 0; i < length; i += 4) {
            const std::uint32_t v = *reinterpret_cast<volatile const std::uint32_t*>(mapped + i);
            for (std::size_t b = 0; b < 4; ++b) out[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
        return;
    }
    for (std::size_t i = 0; i < length; ++i) out[i] = *reinterpret_cast<volatile const std::uint8_t*>(mapped + i);
}

void copyOut(std::uintptr_t mapped, const std::uint8_t* in, std::size_t length) {
    if (mapped % 4 == 0 && length % 4 == 0) {
        for (std::size_t i = 0; i < length; i += 4) {
            std::uint32_t v = 0;
            for (std::size_t b = 0; b < 4; ++b) v |= std::uint32_t{in[i + b]} << (8 * b);
            *reinterpret_cast<volatile std::uint32_t*>(mapped + i) = v;
        }
        return;
    }
    for (std::size_t i = 0; i < length; ++i) *reinterpret_cast<volatile std::uint8_t*>(mapped + i) = in[i];
}

} // namespace

AccessResult ToolsDeviceBackend::readMapped(std::uint64_t address, std::uint8_t* out, std::size_t length) {
    AccessResult why = AccessResult::Failed;
    std::unique_ptr<PhysicalMapping> mapping = mapPhysical(address, static_cast<std::uint32_t>(length), why);
    if (!mapping) return why == AccessResult::Done ? AccessResult::Failed : why;
    copyIn(static_cast<std::uintptr_t>(mapping->address()), out, length);
    mapping->unmap();
    return AccessResult::Done;
}

AccessResult ToolsDeviceBackend::writeMapped(std::uint64_t address, const std::uint8_t* in, std::size_t length) {
    AccessResult why = AccessResult::Failed;
    std::unique_ptr<PhysicalMapping> mapping = mapPhysical(address, static_cast<std::uint32_t>(length), why);
    if (!mapping) return why == AccessResult::Done ? AccessResult::Failed : why;
    copyOut(static_cast<std::uintptr_t>(mapping->address()), in, length);
    mapping->unmap();
    return AccessResult::Done;
}

} // namespace kestrune::platform
