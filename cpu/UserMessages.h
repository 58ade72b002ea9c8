#pragma once

#include <string>

namespace kestrune {

// How the processor model tells the user something during start-up. The
// program shows message boxes; the command-line report prints lines.
class UserMessages {
public:
    virtual ~UserMessages() = default;
    // The user-interface translation of one of the model's texts.
    virtual std::string translate(const char* text) { return text; }
    // A critical message captioned with the program's name; returns once the
    // user has seen it.
    virtual void critical(const std::string& text) = 0;
};

} // namespace kestrune
