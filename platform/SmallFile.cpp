#include "platform/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kestrune::platform {

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a plain file";
}

SmallFile failure(SmallFileError error, int osError, mode_t mode = 0) {
    SmallFile file;
    file.error = error;
    file.osError = osError;
    file.mode = mode;
    return file;
}

SmallFile osFailure(int osError) {
    return failure(osError == ENOENT ? SmallFileError::missing : SmallFileError::unreadable, osError);
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::string SmallFile::problem() const {
    switch (error) {
    case SmallFileError::none: return {};
    case SmallFileError::missing: return "missing";
    case SmallFileError::link: return "a symbolic link";
    case SmallFileError::notRegular: return "not a regular file (" + kindOf(mode) + ")";
    case SmallFileError::tooLarge: return "larger than " + byteCountText(bound);
    case SmallFileError::unreadable: break;
    }
    return std::strerror(osError);
}

std::string byteCountText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

SmallFile readWithin(const std::string& path, const SmallFileOptions& options) {
    const bool refuseLinks = options.links == LinkRule::refuse;
    struct stat st {};
    if ((refuseLinks ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) return osFailure(errno);
    if (S_ISLNK(st.st_mode)) return failure(SmallFileError::link, 0, st.st_mode);
    if (!S_ISREG(st.st_mode)) return failure(SmallFileError::notRegular, 0, st.st_mode);

    int flags = (options.openFor == OpenFor::readingAndWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (refuseLinks) flags |= O_NOFOLLOW;
    const Descriptor fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        // A link put in place of the file since it was examined.
        if (refuseLinks && errno == ELOOP) return failure(SmallFileError::link, 0, S_IFLNK);
        return osFailure(errno);
    }
    if (::fstat(fd.get(), &st) != 0) return osFailure(errno);
    if (!S_ISREG(st.st_mode)) return failure(SmallFileError::notRegular, 0, st.st_mode);
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > options.maxBytes) {
        return failure(SmallFileError::tooLarge, 0, st.st_mode);
    }

    SmallFile file;
    file.mode = st.st_mode;
    file.owner = st.st_uid;
    // Room for what the file holds and one byte more, to see it grow past the bound.
    std::string& bytes = file.bytes;
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), options.maxBytes) + 1);
    std::size_t length = 0;
    for (;;) {
        if (length == bytes.size()) {
            if (length > options.maxBytes) return failure(SmallFileError::tooLarge, 0, st.st_mode);
            bytes.resize(std::min(options.maxBytes + 1, std::max<std::size_t>(2 * length, 4096)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + length, bytes.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(SmallFileError::unreadable, errno, st.st_mode);
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    if (length > options.maxBytes) return failure(SmallFileError::tooLarge, 0, st.st_mode);
    bytes.resize(length);
    return file;
}

} // namespace

SmallFile readSmallFile(const std::string& path, const SmallFileOptions& options) {
    SmallFile file = readWithin(path, options);
    file.bound = options.maxBytes;
    return file;
}

} // namespace kestrune::platform
