#pragma once

#include "cpu/ProgramTexts.h"

namespace kestrune {

// Translation context of the texts main shows.
inline constexpr const char* kMainContext = "main";

} // namespace kestrune
