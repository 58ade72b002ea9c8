#pragma once

#include <optional>
#include <string>

namespace kestrune::toolsd {

// Why the service must not serve on this machine (nothing when it may): every
// processor the kernel lists in /proc/cpuinfo under `root` ("" for the real
// one) must be one the program is for, vendor "AuthenticORV" and family 0Fh,
// 10h or 11h. On any other processor the registers it lets the program write,
// and the north bridge's devices 18h-1Fh, mean other things.
// `family`, when given, is set to the first processor's family.
std::optional<std::string> unsupportedProcessor(const std::string& root, int* family = nullptr);

// The same judgement over the file's text.
std::optional<std::string> unsupportedProcessorIn(const std::string& cpuinfo, int* family = nullptr);

} // namespace kestrune::toolsd
