#pragma once

#include <string>
#include <string_view>

namespace kestrune::platform {

// UTF-8 to UTF-16 and back. Malformed input (bad or truncated sequences,
// lone surrogates) becomes U+FFFD; nothing is dropped silently.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// `text` for a message or a report: malformed UTF-8 becomes U+FFFD, and control
// characters (ESC, BEL and the rest of C0, DEL, C1) are written as \xHH or \uHHHH,
// so that a name from outside cannot act on a terminal.
std::string printableText(std::string_view text);

} // namespace kestrune::platform
