#include "toolsd/SocketActivation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrune::toolsd {

namespace {

bool parseNumber(const char* text, long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *end == '\0';
}

int option(int fd, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    return getsockopt(fd, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
}

} // namespace

int SocketActivation::takeListenSocket(std::string& error) {
    error.clear();
    long pid = 0;
    long count = 0;
    const bool forUs = parseNumber(std::getenv("LISTEN_PID"), pid) && pid == static_cast<long>(getpid());
    const bool counted = parseNumber(std::getenv("LISTEN_FDS"), count);
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!forUs) return -1;
    if (!counted || count != 1) {
        error = "expected one socket from the service manager, got LISTEN_FDS=" + std::to_string(count);
        return -1;
    }
    const int fd = kFirstDescriptor;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || option(fd, SO_DOMAIN) != AF_UNIX ||
        option(fd, SO_TYPE) != SOCK_STREAM || option(fd, SO_ACCEPTCONN) != 1) {
        error = "descriptor 3 is not a listening Unix stream socket";
        return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace kestrune::toolsd
