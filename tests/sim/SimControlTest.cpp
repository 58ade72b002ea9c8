// Changing a running simulated machine from outside: the control and state files,
// and the announcement of a scheme changed that way.

#include "SimTestSupport.h"
#include "TemporaryFolder.h"
#include "sim/os/SimControlFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SimControlTest : public ::testing::Test {
protected:
    void writeRaw(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    void request(const sim::ControlRequest& r) {
        std::string error;
        ASSERT_TRUE(sim::writeFileAtomically(sim::controlPath(folder, getpid()), sim::controlRequestJson(r), error))
            << error;
    }

    test::TemporaryFolder temporary{"simcontrol"};
    const std::string folder = temporary.path();
};

TEST_F(SimControlTest, ControlRequestsRoundTripAndBadOnesAreRefused) {
    sim::ControlRequest r;
    r.scheme = "Power saver";
    r.schemeSerial = 42;
    r.loads = {{0, 80.0}, {3, 12.5}};
    std::string error;
    const auto back = sim::parseControlRequest(sim::controlRequestJson(r), 4, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->scheme, r.scheme);
    EXPECT_EQ(back->schemeSerial, 42u);
    EXPECT_EQ(back->loads, r.loads);

    struct Case {
        const char* text;
        const char* why;
    };
    for (const Case& c : {Case{"", "not a JSON object"}, Case{"[1]", "not a JSON object"},
                          Case{R"({"scheme": 5, "schemeSerial": 1})", "\"scheme\" is not a text"},
                          Case{R"({"scheme": "x"})", "\"schemeSerial\""},
                          Case{R"({"scheme": "x", "schemeSerial": -1})", "\"schemeSerial\""},
                          Case{R"({"loads": [1]})", "\"loads\" is not an object"},
                          Case{R"({"loads": {"4": 10}})", "names no processor"},
                          Case{R"({"loads": {"-1": 10}})", "names no processor"},
                          Case{R"({"loads": {"1x": 10}})", "names no processor"},
                          Case{R"({"loads": {"-0": 10}})", "names no processor of this machine: \"-0\""},
                          Case{R"({"loads": {"01": 10}})", "names no processor"},
                          Case{"{\"loads\": {\"\\u001b]0;x\\u0007\": 10}}", "machine: \"\\x1B]0;x\\x07\""},
                          Case{R"({"loads": {"0": 101}})", "from 0 to 100"},
                          Case{R"({"loads": {"0": "50"}})", "from 0 to 100"}}) {
        error.clear();
        EXPECT_FALSE(sim::parseControlRequest(c.text, 4, error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
    }
    // Names from the file in messages: escaped as kestrune-report escapes them.
    EXPECT_EQ(sim::printableText("Balanced\x1B[2J\x07 \xC2\x9B \xFF"), "Balanced\\x1B[2J\\x07 \\u009B \xEF\xBF\xBD");
}

TEST_F(SimControlTest, ControlFilesAreReadWithinTheirBoundAndNeverThroughALink) {
    const std::string path = folder + "/f";
    std::string error;
    EXPECT_FALSE(sim::readControlFile(path, error));
    EXPECT_EQ(error, "missing");

    writeRaw(path, std::string(sim::kMaxControlFileBytes, ' '));
    EXPECT_TRUE(sim::readControlFile(path, error)) << error;
    writeRaw(path, std::string(sim::kMaxControlFileBytes + 1, ' '));
    EXPECT_FALSE(sim::readControlFile(path, error));
    EXPECT_EQ(error, "larger than 64 KiB");

    // A link may point anywhere: at a file the user would not have the program read.
    writeRaw(path, "{}");
    const std::string link = folder + "/link";
    fs::create_symlink(path, link);
    EXPECT_FALSE(sim::readControlFile(link, error));
    EXPECT_EQ(error, "a symbolic link");
}

TEST_F(SimControlTest, AnAtomicWriteReplacesTheFileWholeAndLeavesNothingElse) {
    const std::string path = folder + "/f";
    writeRaw(path, "old");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string error;
    ASSERT_TRUE(sim::writeFileAtomically(path, "new text", error)) << error;
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "written in place, not renamed over";
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(sim::readControlFile(path, error), "new text");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A folder that does not exist: refused, nothing half-written anywhere.
    EXPECT_FALSE(sim::writeFileAtomically(folder + "/none/f", "x", error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);
}

TEST_F(SimControlTest, TheMachinePublishesItsStateAndFollowsTheControlFile) {
    auto os = test::simBuiltin("orv-f10-quad");
    os->acceptOutsideControl(folder);
    // Nothing is written until the machine is used.
    EXPECT_FALSE(fs::exists(sim::statePath(folder, getpid())));
    os->applyOutsideControl();
    std::string error;
    auto readState = [&] {
        const auto text = sim::readControlFile(sim::statePath(folder, getpid()), error);
        return text ? sim::parseControlState(*text, error) : std::nullopt;
    };
    auto state = readState();
    ASSERT_TRUE(state) << error;
    EXPECT_EQ(state->machine, "orv-f10-quad");
    EXPECT_EQ(state->osMajorVersion, 6);
    EXPECT_EQ(state->processors, 4);
    EXPECT_EQ(state->active, "Balanced");
    EXPECT_EQ(sim::runningMachines(folder), std::vector<pid_t>{getpid()});

    sim::ControlRequest r;
    r.scheme = "Power saver";
    r.schemeSerial = 1;
    r.loads[2] = 100;
    request(r);
    os->applyOutsideControl();
    EXPECT_EQ(os->powerSchemes().activeName(), "Power saver");
    EXPECT_EQ(os->outsideSchemeChanges(), 1u);
    EXPECT_EQ(readState()->active, "Power saver");
    EXPECT_DOUBLE_EQ(os->loadPercent(2, 0), 100.0);

    // The program switches back; the old request, read again, does not undo that.
    ASSERT_TRUE(os->runCommand(u"powercfg -s 381b4222-f694-41f0-9685-ff5bb260df2e"));
    EXPECT_EQ(readState()->active, "Balanced");
    r.loads[2] = 20;
    request(r);
    os->applyOutsideControl();
    EXPECT_EQ(os->powerSchemes().activeName(), "Balanced");
    EXPECT_DOUBLE_EQ(os->loadPercent(2, 0), 20.0);

    // Bad content and an unknown scheme leave the machine as it was.
    writeRaw(sim::controlPath(folder, getpid()), "{ not json");
    os->applyOutsideControl();
    r.scheme = "No such scheme";
    r.schemeSerial = 2;
    request(r);
    os->applyOutsideControl();
    EXPECT_EQ(os->powerSchemes().activeName(), "Balanced");
    EXPECT_EQ(os->outsideSchemeChanges(), 1u);
}

TEST_F(SimControlTest, AGivenLoadKeepsTheProcessorTimesGoingForward) {
    auto clock = std::make_shared<sim::ManualClock>();
    auto os = test::simBuiltin("orv-f10-quad", clock);
    os->acceptOutsideControl(folder);
    clock->advance(10'000'000);  // 1 s
    std::vector<platform::ProcessorTimes> before;
    ASSERT_TRUE(os->processorTimes(before));
    sim::ControlRequest r;
    r.loads[1] = 75;
    request(r);
    os->applyOutsideControl();
    clock->advance(10'000'000);
    std::vector<platform::ProcessorTimes> after;
    ASSERT_TRUE(os->processorTimes(after));
    const auto busy = [](const platform::ProcessorTimes& t) { return t.kernel + t.user - t.idle; };
    EXPECT_EQ(busy(after[1]) - busy(before[1]), 7'500'000);
    EXPECT_EQ(after[1].idle - before[1].idle, 2'500'000);
}

TEST_F(SimControlTest, ASchemeChangedFromOutsideIsToldOnceAndNotAfterTheSubscriptionEnds) {
    auto os = test::simBuiltin("orv-f10-quad");
    os->acceptOutsideControl(folder);
    std::atomic<int> told{0};
    auto subscription = os->announceSchemeChanges([&] { ++told; });
    ASSERT_NE(subscription, nullptr);
    const auto waitFor = [&](int n) {
        for (int i = 0; i < 400 && told.load() < n; ++i) std::this_thread::sleep_for(5ms);
        return told.load();
    };

    sim::ControlRequest r;
    r.scheme = "High performance";
    r.schemeSerial = 1;
    request(r);
    EXPECT_EQ(waitFor(1), 1);
    EXPECT_EQ(os->powerSchemes().activeName(), "High performance");

    // A load alone, and the same scheme again, change no scheme: nothing is told.
    r.loads[0] = 50;
    request(r);
    r.schemeSerial = 2;
    request(r);
    // Another machine's control file in the same folder is not this one's.
    std::string error;
    ASSERT_TRUE(sim::writeFileAtomically(folder + "/1.control", "{}", error));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(told.load(), 1);

    // Applied first by the program's own thread (the tick), still told, once.
    r.scheme = "Power saver";
    r.schemeSerial = 3;
    request(r);
    os->applyOutsideControl();
    EXPECT_EQ(waitFor(2), 2);

    subscription.reset();
    r.scheme = "Balanced";
    r.schemeSerial = 4;
    request(r);
    os->applyOutsideControl();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(told.load(), 2);
}

TEST_F(SimControlTest, WithoutOutsideControlNothingIsWrittenOrAnnounced) {
    auto os = test::simBuiltin("orv-f0f-dual");
    EXPECT_EQ(os->announceSchemeChanges([] {}), nullptr);
    std::uint32_t index = 0;
    os->activePowerScheme(index);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SimControlTest, OnlyLiveCopiesAreFoundAndWhatDeadOnesLeftIsRemoved) {
    // A pid above the kernel's limit belongs to no process.
    const std::string dead = folder + "/2147483646";
    writeRaw(dead + ".state", "{}");
    writeRaw(dead + ".control", "{}");
    writeRaw(folder + "/notes.txt", "kept");
    writeRaw(sim::statePath(folder, getpid()), "{}");
    EXPECT_EQ(sim::runningMachines(folder), std::vector<pid_t>{getpid()});
    sim::removeStaleControlFiles(folder);
    EXPECT_FALSE(fs::exists(dead + ".state"));
    EXPECT_FALSE(fs::exists(dead + ".control"));
    EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
    EXPECT_TRUE(fs::exists(sim::statePath(folder, getpid())));
}

} // namespace
} // namespace kestrune
