#pragma once

#include "platform/SmallFile.h"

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
// a memory region's "file", a raw ACPI table's "path", as platform::readSmallFile
// reads (a regular file within `maxBytes`, links followed). Throws ReferencedFileError.
std::vector<std::uint8_t> readReferencedFile(const std::string& path, std::size_t maxBytes);

using platform::byteCountText;

} // namespace kestrune::sim
