#pragma once

#include "platform/TextConversion.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kestrune::sim {

// The files through which a running simulated machine is changed from outside
// (docs/machines.md, "Changing a running machine"). Each running copy has two, in
// one folder of the user's runtime directory, named after its process id:
//
//   <pid>.control  written by whoever plays the user at the machine (kestrune-report
//                  --set-scheme, --set-load), read by the simulated operating system;
//   <pid>.state    written by the simulated operating system: its power schemes and
//                  the active one, so that a script can see what the program chose.
//
// Both are small JSON objects, replaced whole by a rename, so a reader never sees
// half of one.

// The largest control or state file read; anything longer is refused.
inline constexpr std::size_t kMaxControlFileBytes = 64 * 1024;
// At most this many directory entries are looked at when searching the folder.
inline constexpr std::size_t kMaxControlFolderEntries = 1024;

// What the control file asks for.
struct ControlRequest {
    // A power scheme (by its name) to make active, once: a request is told apart
    // from the one before by its serial, so that the program may switch again
    // afterwards without the old request undoing it.
    std::optional<std::string> scheme;
    std::uint64_t schemeSerial = 0;
    // Loads in percent (0..100) that take the place of processors' load models, by OS index.
    std::map<int, double> loads;
};

// What the running machine tells about itself.
struct ControlState {
    std::string machine;
    int osMajorVersion = 0;
    int processors = 0;
    std::vector<std::string> schemes;
    std::string active;
};

// `$XDG_RUNTIME_DIR/kestrune-sim`, or empty when the variable is unset or not an
// absolute path (then a running machine cannot be reached from outside).
std::string controlFolder();
std::string controlPath(const std::string& folder, pid_t pid);
std::string statePath(const std::string& folder, pid_t pid);

// The text of a control or state file: a regular file of at most kMaxControlFileBytes,
// not reached through a link (platform::readSmallFile). Null, with `error` set, for
// anything else; a missing file says "missing".
std::optional<std::string> readControlFile(const std::string& path, std::string& error);

// Replaces `path` by `text` at once: a new file beside it, renamed over it. False,
// with `error` set, when that fails; the old file is then as it was.
bool writeFileAtomically(const std::string& path, std::string_view text, std::string& error);

// Names from outside go into messages as kestrune-report writes them.
using platform::printableText;

// Null, with `error` set, when the text is no control request; fields of the wrong
// type, processors outside 0..processorCount-1 or not written as plain decimal
// numbers ("-0", "01") and loads outside 0..100 are errors. Names in the error
// are printableText.
std::optional<ControlRequest> parseControlRequest(std::string_view text, int processorCount, std::string& error);
std::string controlRequestJson(const ControlRequest& request);

std::optional<ControlState> parseControlState(std::string_view text, std::string& error);
std::string controlStateJson(const ControlState& state);

// The process ids of running copies that published a state file in `folder`
// (those whose process is gone are left out), in ascending order.
std::vector<pid_t> runningMachines(const std::string& folder);

// Removes the files left by copies that ended without removing them.
void removeStaleControlFiles(const std::string& folder);

// Whether process `pid` exists.
bool processExists(pid_t pid);

} // namespace kestrune::sim
