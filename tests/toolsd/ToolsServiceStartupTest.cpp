#include "platform/ToolsSocketDevice.h"
#include "sim/hardware/SimToolsBackend.h"
#include "tools/Report.h"
#include "SimTestSupport.h"
#include "ToolsServiceRig.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// A simulated machine whose tools device is reached through the service, as a
// real host's is when the program runs as an ordinary user; everything else is
// the machine's own.
class ServedMachine final : public platform::Platform {
public:
    ServedMachine(sim::SimPlatform& machine, std::string socket) : machine_(machine), socket_(std::move(socket)) {}

    std::unique_ptr<platform::ToolsDevice> openToolsDevice(std::string_view guid, std::uint32_t& osError) override {
        if (!platform::isToolsDeviceInterface(guid)) {
            osError = platform::kErrorFileNotFound;
            return nullptr;
        }
        return platform::ToolsSocketDevice::connect(socket_, [this] { return machine_.currentProcessor(); }, osError);
    }

    platform::AffinityMask setThreadAffinityMask(platform::AffinityMask mask) override {
        return machine_.setThreadAffinityMask(mask);
    }
    platform::AffinityMask processAffinityMask() override { return machine_.processAffinityMask(); }
    bool setProcessAffinityMask(platform::AffinityMask mask) override { return machine_.setProcessAffinityMask(mask); }
    int processorCount() override { return machine_.processorCount(); }
    bool cpuidAvailable() override { return machine_.cpuidAvailable(); }
    platform::CpuidRegisters cpuid(std::uint32_t leaf) override { return machine_.cpuid(leaf); }
    bool processorTimes(std::vector<platform::ProcessorTimes>& out) override { return machine_.processorTimes(out); }
    int osMajorVersion() override { return machine_.osMajorVersion(); }
    bool isWow64Process() override { return machine_.isWow64Process(); }
    platform::PowerCallResult enumeratePowerSchemes(const platform::PowerSchemeVisitor& visit) override {
        return machine_.enumeratePowerSchemes(visit);
    }
    platform::PowerCallResult activePowerScheme(std::uint32_t& index) override {
        return machine_.activePowerScheme(index);
    }
    platform::PowerCallResult setActivePowerScheme(std::uint32_t index) override {
        return machine_.setActivePowerScheme(index);
    }
    bool readCommandOutput(std::u16string_view command, std::size_t maxReads,
                           const platform::CommandOutputReader& read) override {
        return machine_.readCommandOutput(command, maxReads, read);
    }
    bool runCommand(std::u16string_view commandLine) override { return machine_.runCommand(commandLine); }
    platform::PowerSchemeFacility powerSchemeFacility() override { return machine_.powerSchemeFacility(); }
    platform::CpufreqGovernorControl* cpufreqGovernors() override { return machine_.cpufreqGovernors(); }

private:
    sim::SimPlatform& machine_;
    std::string socket_;
};

// The service's policy on a simulated machine: its firmware's tables and
// memory as the firmware areas, its ECAM window.
toolsd::ServicePolicy machinePolicy(sim::SimPlatform& sim) {
    // The machine's memory regions and firmware tables now live in its hardware.
    std::vector<toolsd::AddressRange> firmware;
    for (const auto& [first, last] : sim.hardware().memoryRegions()) firmware.push_back({first, last});
    std::vector<toolsd::EcamWindow> windows;
    if (const auto base = sim.ecam().base(); base && sim.ecam().size() >= (1u << 20)) {
        const std::uint64_t buses = std::min<std::uint64_t>(256, sim.ecam().size() >> 20);
        windows.push_back({*base, 0, 0, static_cast<std::uint8_t>(buses - 1)});
    }
    return toolsd::ServicePolicy(toolsd::FirmwareAreas(firmware, {}), toolsd::EcamWindows(windows));
}

// The program's whole start-up (kestrune-report's) on every built-in machine,
// once with the machine's own tools device and once with the same hardware
// behind the service: the same report, and not one request refused.
TEST(ToolsServiceStartup, EveryBuiltinMachineReportsTheSameThroughTheService) {
    const test::fs::path dir = test::fs::temp_directory_path() / ("kestrune-startup-" + std::to_string(getpid()));
    test::fs::create_directories(dir);
    for (const std::string& name : sim::builtinMachineNames()) {
        SCOPED_TRACE(name);
        auto direct = test::simBuiltin(name);
        const report::Outcome expected = report::startAndCollect(*direct, name, 0ms);

        auto machine = test::simBuiltin(name);
        toolsd::ServiceOptions options;
        options.deviceState = [&] { return machine->hardware().deviceAbsent() ? platform::kErrorFileNotFound : 0u; };
        test::ServiceThread service(
            (dir / "toolsd.sock").string(),
            [&](toolsd::RequestContext& context) {
                return std::make_unique<sim::SimToolsBackend>(
                    machine->hardware(), [&context] { return context.processor; },
                    [&context] {
                        return context.processor >= 0 && context.processor < platform::kMaxProcessors
                                   ? platform::AffinityMask{1} << context.processor
                                   : 0u;
                    });
            },
            machinePolicy(*machine), options);
        ServedMachine served(*machine, service.socket());
        const report::Outcome got = report::startAndCollect(served, name, 0ms);

        EXPECT_EQ(got.exitCode, expected.exitCode);
        EXPECT_EQ(got.errorLines, expected.errorLines);
        if (expected.exitCode == report::kExitOk) {
            EXPECT_EQ(report::toJson(got.report).dump(1), report::toJson(expected.report).dump(1));
        }
        for (const std::string& line : service.log()) ADD_FAILURE() << line;
        EXPECT_TRUE(test::eventually([&] { return service.connections() == 0; })) << "every connection closed";
    }
    test::fs::remove_all(dir);
}

} // namespace
} // namespace kestrune
