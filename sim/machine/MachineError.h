#pragma once

#include <stdexcept>
#include <string>

namespace kestrune::sim {

// A machine file or built-in machine that cannot be used. `source` names the
// file (or the built-in machine), `field` the place inside it, as a path such
// as "processors[2].apic".
class MachineError : public std::runtime_error {
public:
    MachineError(std::string source, std::string field, const std::string& problem);
    const std::string& source() const { return source_; }
    const std::string& field() const { return field_; }
    const std::string& problem() const { return problem_; }

private:
    std::string source_;
    std::string field_;
    std::string problem_;
};

} // namespace kestrune::sim
