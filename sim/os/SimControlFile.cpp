#include "sim/os/SimControlFile.h"

#include "platform/SmallFile.h"
#include "platform/TextConversion.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::sim {

namespace {

using nlohmann::json;

std::string pidFile(const std::string& folder, pid_t pid, const char* suffix) {
    return folder + "/" + std::to_string(pid) + suffix;
}

// The pid a file of the folder belongs to, when its name is "<digits><suffix>".
std::optional<pid_t> pidOfName(std::string_view name, std::string_view suffix) {
    if (!name.ends_with(suffix)) return std::nullopt;
    name.remove_suffix(suffix.size());
    if (name.empty() || name.size() > 10) return std::nullopt;
    long value = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (ec != std::errc() || end != name.data() + name.size() || value <= 0 || value > INT32_MAX) return std::nullopt;
    return static_cast<pid_t>(value);
}

// The folder's file names, at most kMaxControlFolderEntries of them.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return names;
    for (std::size_t seen = 0; seen < kMaxControlFolderEntries; ++seen) {
        const dirent* entry = readdir(dir.get());
        if (!entry) break;
        names.emplace_back(entry->d_name);
    }
    return names;
}

} // namespace

std::string controlFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    std::string folder(runtime);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/kestrune-sim";
}

std::string controlPath(const std::string& folder, pid_t pid) {
    return pidFile(folder, pid, ".control");
}

std::string statePath(const std::string& folder, pid_t pid) {
    return pidFile(folder, pid, ".state");
}

std::optional<std::string> readControlFile(const std::string& path, std::string& error) {
    platform::SmallFile file =
        platform::readSmallFile(path, {.maxBytes = kMaxControlFileBytes, .links = platform::LinkRule::refuse});
    if (!file.ok()) {
        error = file.problem();
        return std::nullopt;
    }
    return std::move(file.bytes);
}

bool writeFileAtomically(const std::string& path, std::string_view text, std::string& error) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot create a file beside ") + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0;
    for (std::size_t written = 0; ok && written < text.size();) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (!ok) error = std::string("cannot write ") + temporary + ": " + std::strerror(errno);
    if (close(fd) != 0 && ok) {
        ok = false;
        error = std::string("cannot write ") + temporary + ": " + std::strerror(errno);
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = std::string("cannot replace ") + path + ": " + std::strerror(errno);
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
}

std::optional<ControlRequest> parseControlRequest(std::string_view text, int processorCount, std::string& error) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    ControlRequest request;
    if (const auto it = doc.find("scheme"); it != doc.end()) {
        if (!it->is_string()) {
            error = "\"scheme\" is not a text";
            return std::nullopt;
        }
        request.scheme = it->get<std::string>();
        const auto serial = doc.find("schemeSerial");
        if (serial == doc.end() || !serial->is_number_unsigned()) {
            error = "\"schemeSerial\" is missing or not a whole number";
            return std::nullopt;
        }
        request.schemeSerial = serial->get<std::uint64_t>();
    }
    if (const auto it = doc.find("loads"); it != doc.end()) {
        if (!it->is_object()) {
            error = "\"loads\" is not an object";
            return std::nullopt;
        }
        for (const auto& [key, value] : it->items()) {
            int processor = -1;
            const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), processor);
            // Plain decimal only: "-0" and "01" are not how a processor is named.
            if (ec != std::errc() || end != key.data() + key.size() || processor < 0 || processor >= processorCount ||
                key != std::to_string(processor)) {
                error = "\"loads\" names no processor of this machine: \"" + printableText(key) + "\"";
                return std::nullopt;
            }
            if (!value.is_number() || value.get<double>() < 0.0 || value.get<double>() > 100.0) {
                error = "the load of processor " + key + " is not a number from 0 to 100";
                return std::nullopt;
            }
            request.loads[processor] = value.get<double>();
        }
    }
    return request;
}

std::string controlRequestJson(const ControlRequest& request) {
    json doc = json::object();
    if (request.scheme) {
        doc["scheme"] = *request.scheme;
        doc["schemeSerial"] = request.schemeSerial;
    }
    json loads = json::object();
    for (const auto& [processor, percent] : request.loads) loads[std::to_string(processor)] = percent;
    doc["loads"] = std::move(loads);
    return doc.dump(2) + "\n";
}

std::optional<ControlState> parseControlState(std::string_view text, std::string& error) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    ControlState state;
    const auto textField = [&](const char* key, std::string& out) {
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    const auto number = [&](const char* key, int& out) {
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_number_integer()) return false;
        out = it->get<int>();
        return true;
    };
    const auto schemes = doc.find("schemes");
    bool ok = textField("machine", state.machine) && textField("active", state.active) &&
              number("osMajorVersion", state.osMajorVersion) && number("processors", state.processors) &&
              schemes != doc.end() && schemes->is_array();
    for (std::size_t i = 0; ok && i < schemes->size(); ++i) {
        ok = (*schemes)[i].is_string();
        if (ok) state.schemes.push_back((*schemes)[i].get<std::string>());
    }
    if (!ok) {
        error = "not the state of a simulated machine";
        return std::nullopt;
    }
    return state;
}

std::string controlStateJson(const ControlState& state) {
    const json doc = {{"machine", state.machine},   {"osMajorVersion", state.osMajorVersion},
                      {"processors", state.processors}, {"schemes", state.schemes},
                      {"active", state.active}};
    // Names the user gave may hold bytes that are not UTF-8: they are replaced, not refused.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool processExists(pid_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

std::vector<pid_t> runningMachines(const std::string& folder) {
    std::vector<pid_t> pids;
    for (const std::string& name : namesIn(folder)) {
        const auto pid = pidOfName(name, ".state");
        if (pid && processExists(*pid)) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

void removeStaleControlFiles(const std::string& folder) {
    for (const std::string& name : namesIn(folder)) {
        auto pid = pidOfName(name, ".state");
        if (!pid) pid = pidOfName(name, ".control");
        if (pid && !processExists(*pid)) unlink((folder + "/" + name).c_str());
    }
}

} // namespace kestrune::sim
