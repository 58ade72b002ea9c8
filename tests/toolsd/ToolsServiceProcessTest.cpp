// kestrune-toolsd itself: started as systemd starts it, and reached by the
// program running as an ordinary user (setpriv).

#include "hw/DriverMsrAccess.h"
#include "platform/HostPlatform.h"
#include "ToolsServiceRig.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kestrune {
namespace {

const std::string kService = std::string(KESTRUNE_BIN_DIR) + "/kestrune-toolsd";
const std::string kProbe = std::string(KESTRUNE_BIN_DIR) + "/kestrune_toolsd_probe";
// A group nobody is in, for the service to admit.
constexpr unsigned kGroup = 4242;
constexpr unsigned kNobody = 65534;

// kestrune-toolsd as a child process with its standard error in a file; with
// `passed` >= 0, that socket is handed over the way systemd hands it.
class ServiceProcess {
public:
    ServiceProcess(const std::vector<std::string>& args, const std::string& errors, int passed = -1)
        : errors_(errors) {
        std::vector<std::string> argv{kService};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err >= 0) dup2(err, 2);
            if (passed >= 0) {
                // dup2 onto itself would leave close-on-exec set.
                if (passed == 3) fcntl(3, F_SETFD, 0);
                else dup2(passed, 3);
                setenv("LISTEN_FDS", "1", 1);
                setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
            }
            std::vector<char*> raw;
            for (std::string& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
    }
    ~ServiceProcess() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Ends it as systemd does; its exit status.
    int stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const {
        std::ifstream in(errors_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string errors_;
    pid_t pid_ = -1;
    bool waited_ = false;
};

bool listening(const std::string& path) {
    return test::eventually([&] {
        const int fd = test::connectTo(path);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    });
}

// Output of a command line.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char line[512];
        while (out.size() < 65536 && std::fgets(line, sizeof line, pipe)) out += line;
        pclose(pipe);
    }
    return out;
}

int firstProcessor() {
    const platform::AffinityMask mask = platform::HostPlatform().processAffinityMask();
    for (int i = 0; i < test::FakeDeviceTree::kProcessors; ++i) {
        if (mask & (1u << i)) return i;
    }
    return -1;
}

TEST(ToolsServiceProcess, ServesTheSocketSystemdPassesAndEndsOnSigterm) {
    test::FakeDeviceTree tree("kestrune-activation");
    const std::string socket = (tree.root() / "toolsd.sock").string();
    const int passed = test::listenOn(socket);
    ASSERT_GE(passed, 0);
    ServiceProcess service({"--root", tree.root().string(), "--group", "0"}, (tree.root() / "errors").string(),
                           passed);
    ::close(passed);
    const int cpu = firstProcessor();
    ASSERT_GE(cpu, 0);

    platform::HostPlatform host("/proc", "/sys/devices/system/cpu", (tree.root() / "none").string(), socket);
    CoreInfo core;
    core.osProcessorIndex = cpu;
    ASSERT_TRUE(listening(socket)) << service.errors();
    {
        DriverMsrAccess msr(host, host, core);
        std::uint32_t high = 0, low = 0;
        msr.read(test::FakeDeviceTree::kStatusMsr, high, low, 0, 0, false);
        EXPECT_EQ(high, 0x80000000u);
        EXPECT_EQ(low, static_cast<unsigned>(cpu));
    }
    EXPECT_EQ(service.stop(), 0);
    EXPECT_NE(service.errors().find("serving the tools device on the socket systemd passed"), std::string::npos)
        << service.errors();
}

class ToolsServiceAsUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "running the client as another user needs root";
        if (run("setpriv --version").find("setpriv") == std::string::npos) GTEST_SKIP() << "no setpriv";
        cpu_ = firstProcessor();
        ASSERT_GE(cpu_, 0);
    }

    // The probe as uid 65534 with the given group options of setpriv.
    std::string probe(const test::FakeDeviceTree& tree, const std::string& socket, const std::string& groups) {
        return run("setpriv --reuid=" + std::to_string(kNobody) + " " + groups + " '" + kProbe + "' '" +
                   tree.root().string() + "' '" + socket + "' " + std::to_string(cpu_));
    }
    std::string value() const { return "C0010071 = 800000000000000" + std::to_string(cpu_) + "\n"; }

    // Whether the other user can run the probe and reach the tree's folder (a
    // checkout in a private folder would not let it).
    static bool reachable(const test::FakeDeviceTree& tree) {
        return run("setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
                   " --clear-groups sh -c \"test -x '" + kProbe + "' && cd '" + tree.root().string() +
                   "' && echo yes\"") == "yes\n";
    }

    int cpu_ = -1;
};

// The program as a member of the group: the device files are root's, so it
// goes through the service; as anybody else it finds no device.
TEST_F(ToolsServiceAsUser, AMemberOfTheGroupIsServedAndNobodyElse) {
    test::FakeDeviceTree tree("kestrune-as-user");
    if (!reachable(tree)) GTEST_SKIP() << "uid 65534 cannot reach the probe or " << tree.root();
    const std::string socket = (tree.root() / "run/toolsd.sock").string();
    ServiceProcess service({"--root", tree.root().string(), "--socket", socket, "--group", std::to_string(kGroup)},
                           (tree.root() / "errors").string());
    ASSERT_TRUE(listening(socket)) << service.errors();
    struct stat st{};
    ASSERT_EQ(stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, kGroup);

    const std::string nobody = "uid " + std::to_string(kNobody) + "\n";
    EXPECT_EQ(probe(tree, socket, "--regid=" + std::to_string(kGroup) + " --clear-groups"), nobody + value());
    EXPECT_EQ(probe(tree, socket, "--regid=65534 --groups=" + std::to_string(kGroup)), nobody + value())
        << "a supplementary group counts";
    EXPECT_EQ(probe(tree, socket, "--regid=65534 --clear-groups"), nobody + "ORV Tools Driver failed to load.\n");
    EXPECT_EQ(service.stop(), 0);
}

// Beside the socket's permissions, the service checks who connected: with a
// socket open to all, a peer outside the group is still refused, and logged.
TEST_F(ToolsServiceAsUser, APeerOutsideTheGroupIsRefusedOnItsCredentials) {
    test::FakeDeviceTree tree("kestrune-peer");
    if (!reachable(tree)) GTEST_SKIP() << "uid 65534 cannot reach the probe or " << tree.root();
    const std::string socket = (tree.root() / "toolsd.sock").string();
    ServiceProcess service({"--root", tree.root().string(), "--socket", socket, "--group", std::to_string(kGroup),
                            "--socket-mode", "0666"},
                           (tree.root() / "errors").string());
    ASSERT_TRUE(listening(socket)) << service.errors();
    const std::string out = probe(tree, socket, "--regid=65534 --clear-groups");
    EXPECT_EQ(out, "uid 65534\nORV Tools Driver failed to load.\n");
    EXPECT_EQ(probe(tree, socket, "--regid=" + std::to_string(kGroup) + " --clear-groups"), "uid 65534\n" + value());
    EXPECT_EQ(service.stop(), 0);
    const std::string errors = service.errors();
    EXPECT_NE(errors.find(" uid 65534: not a member of group 4242"), std::string::npos) << errors;
}

} // namespace
} // namespace kestrune
