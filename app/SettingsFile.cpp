#include "app/SettingsFile.h"

#include "platform/SmallFile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <vector>

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::settings {

namespace {

constexpr std::string_view kSeparator = " = ";

// The file's lines without their line feeds; a last line feed ends the last line
// rather than starting an empty one.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The value text of a line: after the first separator, up to a following one. Nothing
// when the line has no separator.
std::optional<std::string_view> valueText(std::string_view line) {
    const std::size_t start = line.find(kSeparator);
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(start + kSeparator.size());
    return value.substr(0, value.find(kSeparator));
}

// Decimal with optional blanks around it and an optional sign; anything else is 0.
int toDecimal(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

} // namespace

std::optional<int> findSetting(std::string_view text, std::string_view key) {
    std::optional<std::string_view> last;
    for (std::string_view line : splitLines(text)) {
        if (line.find(key) != std::string_view::npos) last = line;
    }
    if (!last) return std::nullopt;
    const auto value = valueText(*last);
    return value ? toDecimal(*value) : 0;
}

std::string replaceSetting(std::string_view text, std::string_view key, int value) {
    const std::string number = std::to_string(value);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::string_view line : splitLines(text)) {
        const auto old = line.find(key) != std::string_view::npos ? valueText(line) : std::nullopt;
        if (!old) {
            out.append(line);
        } else if (old->empty()) {
            // Nothing to replace: the value goes where the empty one was.
            const std::size_t at = line.find(kSeparator) + kSeparator.size();
            out.append(line.substr(0, at)).append(number).append(line.substr(at));
        } else {
            std::size_t from = 0;
            for (std::size_t hit; (hit = line.find(*old, from)) != std::string_view::npos; from = hit + old->size()) {
                out.append(line.substr(from, hit - from)).append(number);
            }
            out.append(line.substr(from));
        }
        out.push_back('\n');
    }
    return out;
}

std::optional<std::string> readFile(const std::string& path) {
    // A file the program cannot write back counts as unreadable, as it always has. The
    // reader judges the type before it opens anything, and opens for reading only:
    // opening a device or a FIFO can have effects of its own.
    if (::access(path.c_str(), W_OK) != 0) return std::nullopt;
    platform::SmallFile file = platform::readSmallFile(path, {.maxBytes = kMaxFileBytes});
    if (!file.ok()) return std::nullopt;
    return std::move(file.bytes);
}

namespace {

// The folder part of `path` ("." for a bare name).
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `name` is one of our temporaries of `base`: base + "." + mkstemp's six letters or digits.
bool isTemporaryOf(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + 7 || name.substr(0, base.size()) != base || name[base.size()] != '.') {
        return false;
    }
    for (const char c : name.substr(base.size() + 1)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

} // namespace

std::size_t removeStaleTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir || base.empty()) return 0;
    std::size_t removed = 0;
    // A settings folder holds a handful of files; a huge one is not walked to its end.
    for (int seen = 0; seen < 4096; ++seen) {
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        if (!isTemporaryOf(entry->d_name, base)) continue;
        struct stat st {};
        // Only regular files of this user: the name alone is not proof enough.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

bool writeFileAtomically(const std::string& path, std::string_view text) {
    // Temporaries a write killed half-way left behind (one program at a time writes here).
    removeStaleTemporaries(path);
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // mkstemp makes the file 0600, as a settings file should be.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself is durable only once the folder is on the disk too.
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace kestrune::settings
