#pragma once

#include <string>
#include <string_view>

namespace kestrune::platform {

// UTF-8 to UTF-16 and back. Malformed input (bad or truncated sequences,
// lone surrogates) becomes U+FFFD; nothing is dropped silently.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

} // namespace kestrune::platform
