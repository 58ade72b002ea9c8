#include "tools/OutputCapture.h"

#include <unistd.h>

#include <iostream>

namespace kestrune::report {

OutputCapture::OutputCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    file_ = std::tmpfile();
    if (!file_) return;
    savedOut_ = dup(STDOUT_FILENO);
    savedErr_ = dup(STDERR_FILENO);
    if (savedOut_ < 0 || savedErr_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0 ||
        dup2(fileno(file_), STDERR_FILENO) < 0) {
        finish();
    }
}

OutputCapture::~OutputCapture() {
    finish();
}

std::vector<std::string> OutputCapture::finish(std::size_t maxLines) {
    std::vector<std::string> lines;
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    if (savedOut_ >= 0) {
        dup2(savedOut_, STDOUT_FILENO);
        close(savedOut_);
        savedOut_ = -1;
    }
    if (savedErr_ >= 0) {
        dup2(savedErr_, STDERR_FILENO);
        close(savedErr_);
        savedErr_ = -1;
    }
    if (!file_) return lines;
    std::rewind(file_);
    std::string line;
    int c = 0;
    while ((c = std::fgetc(file_)) != EOF && lines.size() < maxLines) {
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (line.size() < 1000) {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty() && lines.size() < maxLines) lines.push_back(std::move(line));
    std::fclose(file_);
    file_ = nullptr;
    return lines;
}

} // namespace kestrune::report
