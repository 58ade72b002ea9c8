#include "sim/machine/ReferencedFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::sim {

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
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

std::string byteCountText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::vector<std::uint8_t> readReferencedFile(const std::string& path, std::size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw ReferencedFileError(std::string("cannot be read: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw ReferencedFileError(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw ReferencedFileError("is not a regular file (" + kindOf(st.st_mode) + ")");
    const std::string tooLarge = "is larger than " + byteCountText(maxBytes);
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) throw ReferencedFileTooLarge(tooLarge);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ReferencedFileError(std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0) break;
        // The size above is what the file had when it was opened; it may have grown since.
        if (static_cast<std::size_t>(n) > maxBytes - bytes.size()) throw ReferencedFileTooLarge(tooLarge);
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

} // namespace kestrune::sim
