#include "hw/CpuidAccess.h"

#include "hw/ScopedPin.h"

namespace kestrune {

CpuidResult& NativeCpuidAccess::cpuid(std::uint32_t leaf, CpuidResult& regs, bool noPin) {
    ScopedPin pin(os_, core_, noPin);
    const platform::CpuidRegisters r = os_.cpuid(leaf);
    regs = {r.eax, r.ebx, r.ecx, r.edx};
    return regs;
}

} // namespace kestrune
