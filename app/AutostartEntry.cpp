#include "app/AutostartEntry.h"

#include "app/SettingsFile.h"

#include <cerrno>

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

std::string desktopEntry(std::string_view executable, std::string_view machine) {
    std::string exec;
    if (!machine.empty()) {
        exec = "env " + execArgument(std::string("KESTRUNE_MACHINE=").append(machine)) + ' ';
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
