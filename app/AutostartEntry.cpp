#include "app/AutostartEntry.h"

#include "app/SettingsFile.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::autostart {

std::string autostartDirectory(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/autostart";
    if (home && home[0] != '\0') return std::string(home) + "/.config/autostart";
    return {};
}

std::string execArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
        // The quoting rules escape these with a backslash, and the string rules, which
        // are read first, double every backslash: one becomes two, a backslash four.
        case '"':
        case '`':
        case '$': quoted += "\\\\"; quoted += c; break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\t': quoted += "\\t"; break;
        case '\r': quoted += "\\r"; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

namespace {

// Why `text` cannot stand in an entry, or nothing.
std::optional<std::string> unwritable(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
                return "it holds control character " + std::to_string(byte);
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length, the lowest value it may encode, its value.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
        std::uint32_t value = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0Fu : byte & 0x1Fu;
        bool ok = length != 0 && byte < 0xF5 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            value = value << 6 | (next & 0x3Fu);
        }
        const std::uint32_t lowest = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
        ok = ok && value >= lowest && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (!ok) return "it is not UTF-8 text";
        i += length;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> desktopEntry(std::string_view executable, std::string_view machine, std::string* why) {
    const std::pair<const char*, std::string_view> texts[] = {{"the program's path", executable},
                                                              {"the machine", machine}};
    for (const auto& [name, text] : texts) {
        if (const auto reason = unwritable(text)) {
            if (why) *why = std::string(name) + ": " + *reason;
            return std::nullopt;
        }
    }
    std::string exec;
    if (!machine.empty()) exec = "env " + execArgument(std::string("KESTRUNE_MACHINE=").append(machine)) + ' ';
    // env takes an argument holding '=' for a variable; launchers on GLib look for
    // the program named first before "%%" becomes '%'. Either path goes to the
    // shell's exec instead, which takes it as it is.
    const bool hasEquals = !machine.empty() && executable.find('=') != std::string_view::npos;
    if (hasEquals || executable.find('%') != std::string_view::npos) {
        exec += "/bin/sh -c " + execArgument("exec \"$0\"") + ' ';
    }
    exec += execArgument(executable);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=ORV Kestrune\n"
           "Comment=Processor power states, live in the notification area\n"
           "Exec=" + exec + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool writeEntry(const std::string& directory, std::string_view content) {
    if (directory.empty()) return false;
    // The parent (~/.config) may be missing on a fresh account too.
    for (std::size_t slash = 1; (slash = directory.find('/', slash)) != std::string::npos; ++slash) {
        ::mkdir(directory.substr(0, slash).c_str(), 0700);
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return settings::writeFileAtomically(directory + '/' + std::string(kEntryFileName), content);
}

bool removeEntry(const std::string& directory) {
    if (directory.empty()) return false;
    const std::string path = directory + '/' + std::string(kEntryFileName);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace kestrune::autostart
