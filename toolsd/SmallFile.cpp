#include "toolsd/SmallFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::toolsd {

bool readSmallFile(const std::string& path, std::string& out, std::size_t maxBytes) {
    // The kernel's files report a size of 0 or 4096 whatever they hold: read until the end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char chunk[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            ok = false;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (ok) out = std::move(text);
    return ok;
}

} // namespace kestrune::toolsd
