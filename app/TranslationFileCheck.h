#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrune {

// A translation file is at most this large; ours are a few kilobytes.
inline constexpr std::size_t kMaxTranslationFileBytes = 4u << 20;

// Checks the structure of a compiled translation (.qm) before the toolkit reads it.
// The toolkit trusts the offsets and lengths inside the file while it looks texts
// up, so a damaged file can make it read outside the file or divide by zero. This
// walks every block, context chain, hash entry and message record within bounds.
// Dependencies on further translation files are refused: ours have none, and each
// would be one more file read on the word of this one.
// Returns an empty string when the file may be loaded, else what is wrong with it.
std::string checkTranslationFile(const std::uint8_t* data, std::size_t size);

} // namespace kestrune
