#pragma once

namespace kestrune {

// The title of every message box and the tray tooltip.
inline constexpr const char* appName = "ORV Kestrune";
// The trailing blank is part of every text that shows the version.
inline constexpr const char* appVersion = "1.2.3 ";

// What the user is told when the processor is not one the program can handle.
inline constexpr const char* kUnsupportedProcessorText =
    "Your system does not have a processor that is supported by this application. \n ORV Kestrune can not "
    "display information for this processor and will exit.";

} // namespace kestrune
