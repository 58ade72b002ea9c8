#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::settings {

// The four start-up preferences; each holds 1 or 2.
struct Preferences {
    int minmax = 2;       // 1: start hidden in the notification area, 2: start with the window shown
    int fullcomp = 2;     // 1: start in the compact view, 2: in the full view
    int startup = 1;      // 1: no automatic start, 2: start at login
    int AlwaysOnTop = 1;  // 1: ordinary window, 2: stays on top
};

inline constexpr std::string_view kStartup = "startup";
inline constexpr std::string_view kMinMax = "minmax";
inline constexpr std::string_view kAlwaysOnTop = "AlwaysOnTop";
inline constexpr std::string_view kFullComp = "fullcomp";

// The file as it is made new: ten lines, each ended by a line feed.
inline constexpr std::string_view kDefaultFile =
    "# ORV Kestrune Setting File\n"
    "\n"
    "# STARTUP (2 for automatically start during login, 1 for not automatically start during login)\n"
    "startup = 1\n"
    "# MINMAX (2 for start in maximize mode, 1 for start in minimize mode)\n"
    "minmax = 2\n"
    "# ALWAYSONTOP (2 for always on top, 1 for not always on top)\n"
    "AlwaysOnTop = 1\n"
    "# FULLCOMP (2 for start in full mode, 1 for start in compact mode)\n"
    "fullcomp = 2\n";

// A settings file larger than this is not a settings file of ours; it counts as corrupted.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The value of `key` in the file's text: taken from the last line that holds the key
// anywhere (case-sensitive; the comments spell the keys in capitals and never match),
// the text after the line's first " = " and before a following " = ", read as a
// decimal number ("01" is 1; text that is not a number gives 0). Nothing when no line
// holds the key. Whether the value is usable (1 or 2) is the caller's question.
std::optional<int> findSetting(std::string_view text, std::string_view key);

// The text with a new value for `key`: in every line holding the key, every occurrence
// of the old value text is replaced by `value` in decimal. A key without a line is not
// added. Every line of the result ends with a line feed.
std::string replaceSetting(std::string_view text, std::string_view key, int value);

// Reads a whole settings file: nothing when it is not a regular file (judged before
// it is opened, and opened for reading only), cannot be written back (a read-only
// file counts as unreadable), or is larger than kMaxFileBytes.
std::optional<std::string> readFile(const std::string& path);

// Replaces the file's content as one step: the text goes to a new file beside it,
// which is flushed to the disk, renamed over the old one, and the folder flushed
// too. A failure at any point (a full disk, a read-only folder) leaves the old file
// as it was. False on failure. Temporaries of the file that an earlier write left
// (it was killed half-way) are removed first.
bool writeFileAtomically(const std::string& path, std::string_view text);

// Removes what earlier writes of `path` left: the regular files of this user
// named as their temporaries (the name, a dot and six letters or digits). How many.
std::size_t removeStaleTemporaries(const std::string& path);

} // namespace kestrune::settings
