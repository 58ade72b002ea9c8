#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kestrune::report {

// Collects what the process writes to its standard output and error streams
// while it lives (the start-up's diagnostics are written there directly), and
// gives the lines back in the order they were written.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    bool active() const { return file_ != nullptr; }
    // Puts the streams back and returns the lines (at most `maxLines`, each cut at 1000 bytes).
    std::vector<std::string> finish(std::size_t maxLines = 1000);

private:
    std::FILE* file_ = nullptr;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

} // namespace kestrune::report
