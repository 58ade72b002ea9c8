#pragma once

#include <cstddef>
#include <string>

namespace kestrune::toolsd {

// Reads a whole file of the kernel's (text or bytes) into `out`; false when it
// cannot be opened, cannot be read or is longer than `maxBytes`.
bool readSmallFile(const std::string& path, std::string& out, std::size_t maxBytes = 4u << 20);

} // namespace kestrune::toolsd
