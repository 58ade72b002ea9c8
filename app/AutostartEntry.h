#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::autostart {

// The entry's file name: the same text as the single-instance lock.
inline constexpr std::string_view kEntryFileName = "ORV_Display.desktop";

// The folder of the desktop's automatic-start entries: $XDG_CONFIG_HOME/autostart,
// or ~/.config/autostart when the variable is unset, empty or not an absolute path
// (the base directory rules ignore a relative one). Empty when neither is known.
std::string autostartDirectory(const char* xdgConfigHome, const char* home);

// One argument of an Exec line, quoted as the desktop entry rules ask: inside double
// quotes with '"', '`', '$' and '\' escaped by a backslash; then, since the whole
// value is a string whose escapes are read first, every backslash doubled, and a line
// break written as \n; '%' written as "%%" so that no field code is read into it.
std::string execArgument(std::string_view argument);

// The entry that starts `executable` at login; on a simulated machine (`machine`
// not empty) through env, so that the login start shows the same machine. A path
// that env would take for a variable (it holds '=') or that launchers would not
// find (it holds '%', written "%%") is started by /bin/sh's exec, which takes it
// as it is.
// Nothing, with `why`, when a path cannot be written into an entry at all: an
// entry is UTF-8 text, and of the control characters only tab, line feed and
// carriage return have escapes.
std::optional<std::string> desktopEntry(std::string_view executable, std::string_view machine,
                                        std::string* why = nullptr);

// Writes the entry (atomically) into `directory`, creating the folder; false on failure.
bool writeEntry(const std::string& directory, std::string_view content);
// Removes the entry; true when it is gone afterwards.
bool removeEntry(const std::string& directory);

} // namespace kestrune::autostart
