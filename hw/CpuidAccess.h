#pragma once

#include "platform/ProcessorPlacement.h"

#include <array>
#include <cstdint>

namespace kestrune {

// EAX, EBX, ECX, EDX in that order.
using CpuidResult = std::array<std::uint32_t, 4>;

class CpuidAccess {
public:
    virtual ~CpuidAccess() = default;
    virtual void setCore(int core) = 0;
    virtual bool isSupported() = 0;
    // Executes CPUID with EAX = leaf on the object's processor (pinned unless
    // `noPin`), stores the registers in `regs` and returns it.
    virtual CpuidResult& cpuid(std::uint32_t leaf, CpuidResult& regs, bool noPin) = 0;
};

class NativeCpuidAccess final : public CpuidAccess {
public:
    NativeCpuidAccess(platform::ProcessorPlacement& os, int core) : os_(os), core_(core) {}

    void setCore(int core) override { core_ = core; }
    bool isSupported() override { return os_.cpuidAvailable(); }
    CpuidResult& cpuid(std::uint32_t leaf, CpuidResult& regs, bool noPin) override;

    int core() const { return core_; }

private:
    platform::ProcessorPlacement& os_;
    int core_;
};

} // namespace kestrune
