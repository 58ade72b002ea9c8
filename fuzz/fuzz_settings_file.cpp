// The settings file's text functions over any text: a look-up and a
// replacement of each key with any value. The replacement keeps the file's
// shape: the same lines, each ended by a line feed, and every line that does
// not hold the key as it was.

#include "app/SettingsFile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Lines as the settings file has them: a last line feed ends the last line.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune::settings;
    // The first four bytes are the value to write; the rest is the file.
    if (size < 4) return 0;
    int value = 0;
    std::memcpy(&value, data, sizeof value);
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    const std::vector<std::string_view> before = lines(text);

    for (const std::string_view key : {kStartup, kMinMax, kAlwaysOnTop, kFullComp}) {
        const std::optional<int> found = findSetting(text, key);
        const std::string replaced = replaceSetting(text, key, value);
        if (!replaced.empty() && replaced.back() != '\n') std::abort();
        const std::vector<std::string_view> after = lines(replaced);
        if (after.size() != before.size()) std::abort();
        bool anyHolds = false;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const bool holds = before[i].find(key) != std::string_view::npos;
            anyHolds = anyHolds || holds;
            if (!holds && after[i] != before[i]) std::abort();
        }
        // A value is found exactly when a line holds the key.
        if (found.has_value() != anyHolds) std::abort();
    }
    return 0;
}
