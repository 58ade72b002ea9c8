#pragma once

#include "FakeHardware.h"
#include "SimTestSupport.h"
#include "acpi/PstatePackageSource.h"
#include "cpu/CoreIdentity.h"
#include "cpu/LinkFrequencySource.h"
#include "hw/CpuidAccess.h"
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
