#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kestrune::platform {

// Why a small file was not read.
enum class SmallFileError {
    none,
    missing,     // nothing at the path
    link,        // a symbolic link, where the caller refuses links
    notRegular,  // a FIFO, folder, device or socket
    tooLarge,    // more bytes than the bound
    unreadable,  // it could not be opened, examined or read: `osError` says why
};

enum class LinkRule { follow, refuse };
enum class OpenFor { reading, readingAndWriting };

struct SmallFileOptions {
    std::size_t maxBytes = 64 * 1024;
    LinkRule links = LinkRule::follow;
    // A file meant to be rewritten is opened for writing too, so that one the
    // caller may not write counts as unreadable from the start.
    OpenFor openFor = OpenFor::reading;
};

struct SmallFile {
    SmallFileError error = SmallFileError::none;
    int osError = 0;       // errno, for `missing` and `unreadable`
    mode_t mode = 0;       // type and permissions of what the path names, where it was examined
    uid_t owner = 0;       // its owner, likewise
    std::size_t bound = 0; // the bound it was read with
    std::string bytes;     // the whole file; empty unless `ok()`

    bool ok() const { return error == SmallFileError::none; }
    // What is wrong, to stand alone or after "is": "missing", "a symbolic link",
    // "not a regular file (a FIFO)", "larger than 64 KiB", or the system's words.
    std::string problem() const;
};

// Reads the whole of a small regular file, once. Its type is judged before it is
// opened (so that a device is never opened) and again by the descriptor (so that
// nothing swapped in between is read). It is opened without blocking, so that a
// FIFO planted in its place cannot hold the reader, and without becoming a
// controlling terminal. A file whose size is over the bound is refused before it
// is read, and one that grows past it while it is read is refused too. The
// kernel's own files report a size of 0 or a page whatever they hold; they are
// read to their end within the bound all the same.
SmallFile readSmallFile(const std::string& path, const SmallFileOptions& options);

// "16 MiB", "512 KiB", "100 bytes": a bound as the complaints name it.
std::string byteCountText(std::size_t bytes);

} // namespace kestrune::platform
