#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace kestrune::platform {

// Called once per read from a command's output; returns whether to go on reading.
using CommandOutputReader = std::function<bool(std::u16string_view piece)>;

// A read from a command's output is one line with its line break, or a piece
// of a longer line of at most this many UTF-16 code units.
inline constexpr std::size_t kCommandReadUnits = 1023;

// The scheme tool of OS major version 6 and later, run by command line.
class SchemeTool {
public:
    virtual ~SchemeTool() = default;

    // Runs `command` with its standard output in a pipe and hands the output
    // to `read`, one read at a time (see kCommandReadUnits), at most `maxReads`
    // times. False when the command could not be started.
    virtual bool readCommandOutput(std::u16string_view command, std::size_t maxReads,
                                   const CommandOutputReader& read) = 0;
    // Starts `commandLine` without a window and waits until it has ended.
    // False when it could not be started.
    virtual bool runCommand(std::u16string_view commandLine) = 0;
};

} // namespace kestrune::platform
