#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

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

// How busy a processor is over time.
struct LoadModel {
    enum class Kind { Constant, Varying, Host };
    Kind kind = Kind::Constant;
    double percent = 10.0;       // Constant
    double minPercent = 5.0;     // Varying: a sine wave between min and max
    double maxPercent = 95.0;
    double periodSeconds = 8.0;
    double phase = 0.0;          // Varying: fraction of a period, 0..1
    int hostProcessor = -1;      // Host: which host processor to follow; -1 = OS index modulo the host's count
};

// The identity the generated CPUID leaves describe.
struct CpuDescription {
    std::string vendor = "AuthenticORV";  // exactly 12 characters
    int family = 0x10;
    int model = 2;
    int stepping = 3;
    std::string brand;                   // at most 47 characters
    // Leaf 8000_0007h EDX. When the file gives none it follows from the family
    // and `pstateTransitions`.
    std::uint32_t powerManagement = 0;
    bool pstateTransitions = true;
};

struct ProcessorDescription {
    int osIndex = 0;
    int apicId = 0;
    int node = 0;
    CpuDescription cpu;
    // Every CPUID leaf this processor answers, generated from `cpu` with the
    // file's raw overrides applied. Leaves not listed answer zeros.
    std::map<std::uint32_t, platform::CpuidRegisters> cpuid;
    LoadModel load;
};

struct NodeDescription {
    // Cores CPUID reports for the node (leaf 8000_0008h); more than the
    // processors listed in it means the operating system hides some.
    int cores = 1;
};

struct MachineDescription {
    std::string name;         // built-in name or file path
    std::string description;
    int osMajorVersion = 6;
    bool wow64 = false;  // the program runs as a 32-bit process on a 64-bit system
    std::vector<NodeDescription> nodes;
    std::vector<ProcessorDescription> processors;  // in OS index order
};

} // namespace kestrune::sim
