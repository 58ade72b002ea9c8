// The scheme tool's listing: bytes as the tool's output in UTF-8, cut into
// lines and parsed as the power-scheme list reads them.

#include "platform/TextConversion.h"
#include "power/WindowsPowerSchemes.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text =
        kestrune::platform::utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    std::u16string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find(u'\n');
        const std::u16string_view line = rest.substr(0, end);
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
        if (const auto scheme = kestrune::parseSchemeToolLine(line)) {
            // What was found lies inside the line it came from (the two may overlap).
            if (line.find(scheme->guid) == std::u16string_view::npos) std::abort();
            if (line.find(scheme->name) == std::u16string_view::npos) std::abort();
            if (!line.starts_with(kestrune::kSchemeLinePrefix)) std::abort();
        }
        if (const auto name = kestrune::nameInParentheses(line)) {
            if (name->size() + 2 > line.size()) std::abort();
        }
    }
    // Round trip: what came in as UTF-16 goes back out as valid UTF-8 of bounded size.
    if (kestrune::platform::utf16ToUtf8(text).size() > 3 * text.size()) std::abort();
    return 0;
}
