#include "platform/CpufreqGovernors.h"

#include "platform/SmallFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <sstream>

namespace kestrune::platform {

namespace {

// Every file read here is a line of text; 4 KiB is far more than any holds.
constexpr std::size_t kMaxFileBytes = 4096;

SmallFile readLine(const std::string& path) {
    return readSmallFile(path, {.maxBytes = kMaxFileBytes});
}

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

bool parseNumber(std::string_view text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

} // namespace

bool parseCpuList(std::string_view text, int limit, std::vector<int>& out) {
    std::set<int> cpus;
    const std::string list = trimmed(text);
    std::string_view rest(list);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto dash = item.find('-');
        int first = 0;
        int last = 0;
        if (dash == std::string_view::npos) {
            if (!parseNumber(item, first)) return false;
            last = first;
        } else if (!parseNumber(item.substr(0, dash), first) || !parseNumber(item.substr(dash + 1), last) ||
                   last < first) {
            return false;
        }
        for (int cpu = first; cpu <= last && cpu < limit; ++cpu) cpus.insert(cpu);
    }
    out.assign(cpus.begin(), cpus.end());
    return true;
}

CpufreqGovernors::CpufreqGovernors(std::string cpuRoot) : root_(std::move(cpuRoot)) {}

std::string CpufreqGovernors::cpufreqFile(int cpu, const char* name) const {
    return root_ + "/cpu" + std::to_string(cpu) + "/cpufreq/" + name;
}

std::vector<int> CpufreqGovernors::processors() const {
    std::vector<int> online;
    if (const SmallFile summary = readLine(root_ + "/online"); !summary.ok() ||
                                                             !parseCpuList(summary.bytes, kMaxCpus, online)) {
        // Without the summary, every cpuN directory whose own "online" does not say 0.
        online.clear();
        if (DIR* dir = opendir(root_.c_str())) {
            int seen = 0;
            while (dirent* entry = readdir(dir)) {
                if (++seen > 4 * kMaxCpus) break;
                const std::string_view name(entry->d_name);
                int cpu = 0;
                if (!name.starts_with("cpu") || !parseNumber(name.substr(3), cpu) || cpu >= kMaxCpus) continue;
                const SmallFile state = readLine(root_ + "/" + std::string(name) + "/online");
                if (state.ok() && trimmed(state.bytes) == "0") {
                    continue;
                }
                online.push_back(cpu);
            }
            closedir(dir);
        }
        std::sort(online.begin(), online.end());
    }
    std::vector<int> withCpufreq;
    for (int cpu : online) {
        if (access(cpufreqFile(cpu, "scaling_governor").c_str(), F_OK) == 0) withCpufreq.push_back(cpu);
    }
    return withCpufreq;
}

std::vector<std::string> CpufreqGovernors::availableGovernors(int cpu) const {
    std::vector<std::string> governors;
    const SmallFile text = readLine(cpufreqFile(cpu, "scaling_available_governors"));
    if (!text.ok()) return governors;
    std::istringstream words(text.bytes);
    std::string word;
    while (words >> word) {
        if (std::find(governors.begin(), governors.end(), word) == governors.end()) governors.push_back(word);
    }
    return governors;
}

std::string CpufreqGovernors::governor(int cpu) const {
    const SmallFile text = readLine(cpufreqFile(cpu, "scaling_governor"));
    return text.ok() ? trimmed(text.bytes) : std::string();
}

bool CpufreqGovernors::setGovernor(int cpu, std::string_view name) {
    // sysfs takes the value in one write and refuses an unknown governor there. O_TRUNC is what
    // a shell redirection uses too: sysfs ignores it, and an ordinary file is left with the new value only.
    const int fd = ::open(cpufreqFile(cpu, "scaling_governor").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t written;
    do {
        written = ::write(fd, name.data(), name.size());
    } while (written < 0 && errno == EINTR);
    const bool closed = ::close(fd) == 0;
    return written == static_cast<ssize_t>(name.size()) && closed;
}

} // namespace kestrune::platform
