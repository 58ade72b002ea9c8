#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::sim {

// A file a machine names that cannot be taken. what() is the problem alone
// ("is not a regular file (a FIFO)"), for the caller to put after the file's name.
class ReferencedFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file is larger than the bound it was read with.
class ReferencedFileTooLarge : public ReferencedFileError {
public:
    using ReferencedFileError::ReferencedFileError;
};

// Reads the whole of a file a machine description names: the machine file itself,
// a memory region's "file", a raw ACPI table's "path". Only a regular file is read.
// It is opened without blocking and judged by its descriptor, so that a FIFO, a
// terminal or a device put in its place is refused at once instead of holding the
// program, and nothing can be swapped in between the check and the read. A file
// larger than `maxBytes` is refused before it is read (and, should it grow, once
// it has passed the bound). Throws ReferencedFileError.
std::vector<std::uint8_t> readReferencedFile(const std::string& path, std::size_t maxBytes);

// "16 MiB", "512 KiB", "100 bytes": a bound as the complaints name it.
std::string byteCountText(std::size_t bytes);

} // namespace kestrune::sim
