#pragma once

#include "cpu/UserMessages.h"

namespace kestrune {

// What the processor model tells the user during start-up, as message boxes
// titled with the program's name, in the user's language.
class MessageBoxMessages final : public UserMessages {
public:
    std::string translate(const char* text) override;
    void critical(const std::string& text) override;
};

} // namespace kestrune
