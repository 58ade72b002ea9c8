#include "machine/MachineSelection.h"
#include "sim/machine/BuiltinMachines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrune {
namespace {

TEST(MachineSelection, NamesFilesAndUnknownNames) {
    EXPECT_NE(machine::selectPlatform("orv-f11-dual"), nullptr);
    EXPECT_NE(machine::selectPlatform(nullptr), nullptr) << "the host";

    try {
        machine::selectPlatform("no-such-machine");
        FAIL();
    } catch (const sim::MachineError& e) {
        EXPECT_NE(e.problem().find("orv-f10-quad"), std::string::npos) << "lists the built-in machines: " << e.what();
    }

    const std::string missing = testing::TempDir() + "/missing.json";
    try {
        machine::selectPlatform(missing.c_str());
        FAIL();
    } catch (const sim::MachineError& e) {
        EXPECT_EQ(e.source(), missing);
        EXPECT_NE(e.problem().find("cannot be read"), std::string::npos) << e.what();
    }

    const std::string path = testing::TempDir() + "/machine.json";
    std::ofstream(path) << *sim::builtinMachineText("orv-f11-dual");
    const auto fromFile = machine::selectPlatform(path.c_str());
    std::remove(path.c_str());
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->processorCount(), machine::selectPlatform("orv-f11-dual")->processorCount());
}

// A simulated machine gets the real host to follow: without it, a processor whose
// load follows the host could not tell its times.
TEST(MachineSelection, SimulatedMachinesFollowTheRealHost) {
    const std::string path = testing::TempDir() + "/follows-host.json";
    std::ofstream(path) << R"({"nodes": [{"cores": 2}], "processors": [
        {"os": 0, "apic": 0, "node": 0}, {"os": 1, "apic": 1, "node": 0, "load": {"kind": "host"}}]})";
    const auto follower = machine::selectPlatform(path.c_str());
    std::remove(path.c_str());
    std::vector<platform::ProcessorTimes> times;
    ASSERT_TRUE(follower->processorTimes(times));
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GT(times[1].kernel + times[1].user, 0) << "the host's own times since it started";
}

TEST(MachineSelection, ALaterStartNamesTheSameMachineFromAnywhere) {
    EXPECT_EQ(machine::machineForLaterStart(nullptr), "");
    EXPECT_EQ(machine::machineForLaterStart(""), "");
    EXPECT_EQ(machine::machineForLaterStart("host"), "");
    EXPECT_EQ(machine::machineForLaterStart("orv-f10-quad"), "orv-f10-quad");
    EXPECT_EQ(machine::machineForLaterStart("/srv/m/./my.json"), "/srv/m/my.json");
    const std::string relative = machine::machineForLaterStart("machines/../my.json");
    EXPECT_EQ(relative, (std::filesystem::current_path() / "my.json").string());
}

} // namespace
} // namespace kestrune
