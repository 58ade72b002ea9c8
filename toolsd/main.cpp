// kestrune-toolsd: the tools device for the program running as an ordinary user.
// Runs as root (or with CAP_SYS_RAWIO and CAP_SYS_ADMIN), usually started by
// systemd on the first connection to its socket (toolsd/systemd/).

#include "platform/HostToolsBackend.h"
#include "platform/ToolsDevice.h"
#include "platform/ToolsServiceWire.h"
#include "toolsd/ServicePolicy.h"
#include "toolsd/SocketActivation.h"
#include "toolsd/ToolsService.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace kestrune;

constexpr int kExitOk = 0;
constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 64;

const char* const kUsage =
    "usage: kestrune-toolsd [--socket PATH] [--group NAME|GID] [--root DIR] [--socket-mode MODE] [--timeout-ms N]\n"
    "       kestrune-toolsd --help | --version\n"
    "Serves the ORV tools device to the members of a group over a Unix socket.\n"
    "  --socket PATH       where to listen unless systemd passes the socket (default /run/kestrune/toolsd.sock)\n"
    "  --group NAME|GID    who may connect besides root (default kestrune)\n"
    "  --root DIR          a tree standing in for /dev, /proc and /sys (for tests)\n"
    "  --socket-mode MODE  permissions of a socket it makes itself (default 0660)\n"
    "  --timeout-ms N      how long a client may stall in the middle of a request (default 5000)\n"
    "  --help              print this text\n"
    "  --version           print the version\n";

toolsd::ToolsService* running = nullptr;

extern "C" void onSignal(int) {
    if (running) running->stop();
}

void logLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool number(const std::string& text, int base, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

// The group's id, by name or number; -1 when there is no such group.
long long groupId(const std::string& name) {
    long long id = 0;
    if (number(name, 10, id)) return id >= 0 && id < 0xFFFFFFFFll ? id : -1;
    const group* g = getgrnam(name.c_str());
    return g ? static_cast<long long>(g->gr_gid) : -1;
}

// A listening socket at `path`, of `mode`, owned by the `group`; -1 with a message.
int listenAt(const std::string& path, mode_t mode, gid_t group) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        logLine("socket path too long: " + path);
        return -1;
    }
    const std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0755);
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            logLine(path + " exists and is not a socket");
            return -1;
        }
        unlink(path.c_str());  // left by a service that ended without removing it
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logLine("cannot make a socket: " + std::string(std::strerror(errno)));
        return -1;
    }
    // Nobody may connect before the socket has its permissions.
    const mode_t previous = umask(0077);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(previous);
    if (!bound || chmod(path.c_str(), mode) != 0 || listen(fd, 128) != 0) {
        logLine("cannot listen on " + path + ": " + std::strerror(errno));
        close(fd);
        return -1;
    }
    if (chown(path.c_str(), static_cast<uid_t>(-1), group) != 0) {
        logLine("cannot give " + path + " to group " + std::to_string(group) + ": " + std::strerror(errno));
    }
    return fd;
}

std::string describeDeviceError(std::uint32_t error) {
    switch (error) {
    case platform::kErrorFileNotFound: return "no MSR device files (is the msr module loaded? modprobe msr)";
    case platform::kErrorAccessDenied: return "the MSR device files cannot be opened (needs CAP_SYS_RAWIO)";
    default: return "the MSR device files cannot be used (error " + std::to_string(error) + ")";
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string socketPath = platform::kToolsServiceSocket;
    std::string groupName = "kestrune";
    std::string root;
    long long mode = 0660;
    long long timeoutMs = 5000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (arg == "--version") {
            std::printf("kestrune-toolsd %s\n", KESTRUNE_VERSION);
            return kExitOk;
        }
        if (!hasValue) {
            std::fprintf(stderr, "kestrune-toolsd: unknown or incomplete argument '%s'; kestrune-toolsd --help lists "
                                 "the options\n", arg.c_str());
            return kExitUsage;
        }
        const std::string value = argv[++i];
        if (arg == "--socket") {
            socketPath = value;
        } else if (arg == "--group") {
            groupName = value;
        } else if (arg == "--root") {
            root = value;
        } else if (arg == "--socket-mode" && number(value, 8, mode) && mode >= 0 && mode <= 0777) {
        } else if (arg == "--timeout-ms" && number(value, 10, timeoutMs) && timeoutMs > 0 && timeoutMs <= 3600000) {
        } else {
            std::fprintf(stderr, "kestrune-toolsd: unknown argument or bad value '%s %s'; kestrune-toolsd --help "
                                 "lists the options\n", arg.c_str(), value.c_str());
            return kExitUsage;
        }
    }

    const long long group = groupId(groupName);
    if (group < 0) {
        logLine("there is no group " + groupName + " (scripts/install-service makes it)");
        return kExitCannotStart;
    }

    std::string activationError;
    int listenFd = toolsd::SocketActivation::takeListenSocket(activationError);
    if (!activationError.empty()) {
        logLine(activationError);
        return kExitCannotStart;
    }
    const bool activated = listenFd >= 0;
    if (!activated) listenFd = listenAt(socketPath, static_cast<mode_t>(mode), static_cast<gid_t>(group));
    if (listenFd < 0) return kExitCannotStart;

    // A program keeps about four connections per processor open for as long as it runs.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGPIPE, SIG_IGN);

    toolsd::RequestContext context;
    platform::HostToolsBackend hardware(root, [&context] { return context.processor; });
    const toolsd::ServicePolicy policy = toolsd::ServicePolicy::fromSystem(root);

    // The hardware is there once the MSR files open; until then each greeting is told why not.
    bool usable = false;
    auto deviceState = [&root, &usable]() -> std::uint32_t {
        if (usable) return 0;
        std::uint32_t error = 0;
        usable = platform::HostToolsBackend::open(root, error) != nullptr;
        return usable ? 0 : error;
    };

    toolsd::ServiceOptions options;
    options.group = static_cast<gid_t>(group);
    options.timeout = std::chrono::milliseconds(timeoutMs);
    options.deviceState = deviceState;
    toolsd::ToolsService service(listenFd, hardware, policy, context, options, logLine);

    logLine("serving the tools device on " + (activated ? std::string("the socket systemd passed") : socketPath) +
            " to root and group " + groupName + "; " + std::to_string(policy.firmware().ranges().size()) +
            " firmware areas, " + std::to_string(policy.ecam().windows().size()) + " ECAM windows");
    if (const auto why = policy.processor()) {
        logLine("serving nobody: " + *why + "; this service is for the processors ORV Kestrune is for");
    } else if (const std::uint32_t error = deviceState(); error != 0) {
        logLine("for now: " + describeDeviceError(error));
    }

    running = &service;
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const bool ok = service.run();
    running = nullptr;
    if (!activated) unlink(socketPath.c_str());
    return ok ? kExitOk : kExitCannotStart;
}
