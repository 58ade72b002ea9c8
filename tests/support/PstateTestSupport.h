#pragma once

#include "SimTestSupport.h"
#include "acpi/PstatePackageSource.h"
#include "cpu/CoreIdentity.h"
#include "cpu/LinkFrequencySource.h"
#include "hw/CpuidAccess.h"
#include "hw/MsrAccess.h"
#include "hw/PciConfigAdapter.h"
#include "hw/ToolsDriverClient.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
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

// Every register access of the fakes below, in order, one line each:
// "msr r C0010064", "msr w C0010064 80000000:00002C0A", "pci r 18.3.64",
// "pci w 18.3.64 = 00000000", "ext r 18.4.1E4", "ext w 18.4.1E4 = 00000000".
using AccessLog = std::vector<std::string>;

// One core's MSRs. Writing C001_0070h (or C001_0062h) can move the matching
// status register C001_0071h (C001_0063h) after a number of status readings.
class FakeMsr final : public MsrAccess {
public:
    std::map<std::uint32_t, std::uint64_t> regs;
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

// PCI configuration space as a map of registers; standard and extended
// accesses see the same space. Only 32-bit accesses are modelled: the P-state
// code uses no other, so a narrower one fails and a stray use shows.
class FakePci final : public PciConfigAdapter {
public:
    std::map<std::tuple<int, int, int>, std::uint32_t> regs;  // (device, function, offset)
    AccessLog* log = nullptr;

    std::uint32_t& at(int device, int function, int offset) { return regs[{device, function, offset}]; }

protected:
    bool readConfig(const PciConfigAddress& a, AccessWidth width, std::uint32_t& value) override {
        if (width != AccessWidth::Dword || (a.extended && a.segment != 0)) return false;
        return get(a.extended ? "ext" : "pci", a.bus, a.device, a.function, a.reg, value);
    }
    bool writeConfig(const PciConfigAddress& a, AccessWidth width, std::uint32_t value) override {
        if (width != AccessWidth::Dword || (a.extended && a.segment != 0)) return false;
        return put(a.extended ? "ext" : "pci", a.bus, a.device, a.function, a.reg, value);
    }
    bool configPresent(const PciConfigAddress&) override { return true; }

private:
    static std::string where(int device, int function, int reg) {
        char text[32];
        std::snprintf(text, sizeof text, "%X.%X.%X", device, function, reg);
        return text;
    }
    bool get(const char* kind, int bus, int device, int function, int reg, std::uint32_t& value) {
        if (log) log->push_back(std::string(kind) + " r " + where(device, function, reg));
        if (bus != 0) return false;
        const auto it = regs.find({device, function, reg});
        value = it == regs.end() ? 0 : it->second;
        return true;
    }
    bool put(const char* kind, int bus, int device, int function, int reg, std::uint32_t value) {
        if (log) log->push_back(std::string(kind) + " w " + where(device, function, reg) + " = " + hex8(value));
        if (bus != 0) return false;
        regs[{device, function, reg}] = value;
        return true;
    }
};

class FakePackageSource final : public PstatePackageSource {
public:
    int result = 0;
    std::vector<PssEntry> entries;
    std::vector<unsigned> asked;
    int package(const unsigned& index, std::vector<PssEntry>& out) override {
        asked.push_back(index);
        out = entries;
        return result;
    }
};

class FakeLinks final : public LinkFrequencySource {
public:
    int mhz = 0;
    mutable std::vector<int> asked;
    int maxLinkFrequencyMhz(int node) const override {
        asked.push_back(node);
        return mhz;
    }
};

// What the fake tools device saw of P-state transition requests, and how it answers.
struct TransitionDriver {
    bool present = true;
    bool callFails = false;
    std::optional<std::uint32_t> reply;  // output word 1; by default the FID and VID requested
    std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;  // (word 0, word 1)
    std::vector<platform::AffinityMask> masksAtCall;
};

// A simulated machine whose tools device answers only the P-state transition request.
class TransitionSim final : public sim::SimPlatform {
public:
    TransitionSim(sim::MachineDescription machine, std::shared_ptr<TransitionDriver> driver)
        : SimPlatform(std::move(machine), std::make_shared<sim::ManualClock>()), driver_(std::move(driver)) {}

    std::unique_ptr<platform::ToolsDevice> openToolsDevice(std::string_view, std::uint32_t& osError) override {
        if (!driver_->present) {
            osError = platform::kErrorFileNotFound;
            return nullptr;
        }
        return std::make_unique<Device>(*this, driver_);
    }

private:
    class Device final : public platform::ToolsDevice {
    public:
        Device(TransitionSim& sim, std::shared_ptr<TransitionDriver> driver) : sim_(sim), driver_(std::move(driver)) {}
        bool control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                     std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) override {
            if (code != ioctl::kPstateTransition || inputSize != 8 || outputSize != 8) {
                osError = platform::kErrorInvalidFunction;
                return false;
            }
            std::uint32_t w[2];
            std::memcpy(w, input, 8);
            driver_->requests.emplace_back(w[0], w[1]);
            driver_->masksAtCall.push_back(sim_.threadAffinityMask());
            if (driver_->callFails) {
                osError = platform::kErrorGenFailure;
                return false;
            }
            const std::uint32_t reached = driver_->reply.value_or((w[1] & 0x3F) | ((w[0] >> 24) & 0x3F) << 6);
            const std::uint32_t out[2] = {0, reached};
            std::memcpy(output, out, 8);
            bytesReturned = 8;
            return true;
        }

    private:
        TransitionSim& sim_;
        std::shared_ptr<TransitionDriver> driver_;
    };

    std::shared_ptr<TransitionDriver> driver_;
};

// One core of a simulated machine with its identity: processors `processors`
// (all of one node), the core under test being OS processor `osIndex`.
struct SimCore {
    std::shared_ptr<TransitionDriver> driver = std::make_shared<TransitionDriver>();
    std::unique_ptr<TransitionSim> platform;
    std::unique_ptr<NativeCpuidAccess> cpuid;
    NodeInfo node;
    CoreInfo core;
    std::unique_ptr<CoreIdentity> identity;
};

inline std::unique_ptr<SimCore> simCore(int family, int model, int stepping, int nodeIndex = 0, int osIndex = 0,
                                        int processors = 1) {
    auto c = std::make_unique<SimCore>();
    std::string list;
    for (int i = 0; i < processors; ++i) {
        list += (i ? "," : "") + std::string("{\"os\":") + std::to_string(i) + ",\"apic\":" + std::to_string(i) +
                ",\"node\":0}";
    }
    const std::string json = "{\"cpu\":{\"family\":" + std::to_string(family) + ",\"model\":" + std::to_string(model) +
                             ",\"stepping\":" + std::to_string(stepping) + "},\"nodes\":[{\"cores\":" +
                             std::to_string(processors) + "}],\"processors\":[" + list + "]}";
    c->platform = std::make_unique<TransitionSim>(sim::parseMachine(json, "test.json"), c->driver);
    c->cpuid = std::make_unique<NativeCpuidAccess>(*c->platform, osIndex);
    c->node.nodeIndex = nodeIndex;
    c->node.coreCount = processors;
    c->core.osProcessorIndex = osIndex;
    c->core.apicId = osIndex;
    c->core.node = &c->node;
    c->node.cores.push_back(&c->core);
    c->identity = std::make_unique<CoreIdentity>(c->cpuid.get(), &c->core, nullptr);
    return c;
}

} // namespace kestrune::test
