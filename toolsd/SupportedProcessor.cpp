#include "toolsd/SupportedProcessor.h"

#include "platform/SmallFile.h"

#include <cstdlib>
#include <sstream>

namespace kestrune::toolsd {

namespace {

constexpr const char* kVendor = "AuthenticORV";

// The value of a "name<tabs> : value" line, if the line names `name`.
std::optional<std::string> field(const std::string& line, const std::string& name) {
    if (line.compare(0, name.size(), name) != 0) return std::nullopt;
    const std::size_t colon = line.find(':', name.size());
    if (colon == std::string::npos || line.find_first_not_of(" \t", name.size()) != colon) return std::nullopt;
    const std::size_t start = line.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
}

} // namespace

std::optional<std::string> unsupportedProcessorIn(const std::string& cpuinfo, int* firstFamily) {
    std::istringstream in(cpuinfo);
    std::string line;
    int processors = 0;
    int lines = 0;
    std::optional<std::string> vendor;
    std::optional<long> family;
    // Judges the entry read so far.
    const auto judge = [&]() -> std::optional<std::string> {
        if (!vendor || *vendor != kVendor) return "processor " + std::to_string(processors - 1) + " is made by " +
                                                 (vendor ? "\"" + *vendor + "\"" : "nobody named");
        if (!family || (*family != 0x0F && *family != 0x10 && *family != 0x11)) {
            return "processor " + std::to_string(processors - 1) + " is of family " +
                   (family ? std::to_string(*family) : "unknown") + ", not 15, 16 or 17";
        }
        return std::nullopt;
    };
    while (std::getline(in, line) && ++lines <= 1000000) {
        if (field(line, "processor")) {
            if (processors > 0) {
                if (auto why = judge()) return why;
            }
            ++processors;
            vendor.reset();
            family.reset();
        } else if (const auto v = field(line, "vendor_id")) {
            vendor = *v;
        } else if (const auto f = field(line, "cpu family")) {
            char* end = nullptr;
            const long n = std::strtol(f->c_str(), &end, 10);
            if (end != f->c_str() && *end == '\0' && n >= 0 && n < 4096) family = n;
            if (family && processors == 1 && firstFamily) *firstFamily = static_cast<int>(*family);
        }
    }
    if (processors == 0) return "no processor is listed";
    return judge();
}

std::optional<std::string> unsupportedProcessor(const std::string& root, int* family) {
    // A line of flags per processor makes a few kilobytes each; 64 processors stay far below the bound.
    const platform::SmallFile cpuinfo = platform::readSmallFile(root + "/proc/cpuinfo", {.maxBytes = 4u << 20});
    if (!cpuinfo.ok()) return "the list of processors cannot be read";
    return unsupportedProcessorIn(cpuinfo.bytes, family);
}

} // namespace kestrune::toolsd
