#pragma once

#include "platform/OsVersion.h"
#include "platform/PowerSchemeCalls.h"
#include "platform/SchemeTool.h"
#include "power/PowerSchemeControl.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace kestrune {

// One line of the scheme tool's listing that names a scheme.
struct SchemeToolLine {
    std::u16string guid;
    std::u16string name;
    bool active = false;  // the line carries the "*" mark
};

// The scheme line prefix, exactly as the tool prints it in English.
inline constexpr std::u16string_view kSchemeLinePrefix = u"Power Scheme GUID:";

// Reads one line of "powercfg -l" output: a line that starts with the prefix,
// has a fourth blank-separated token (the GUID) and a name between its first
// "(" and first ")". Anything else is no scheme line.
std::optional<SchemeToolLine> parseSchemeToolLine(std::u16string_view line);

// The text between the first "(" and the first ")" of a line, when both exist in that order.
std::optional<std::u16string_view> nameInParentheses(std::u16string_view line);

// The Windows power schemes, by one of two ways chosen by the OS major version:
// below 6 the index-based power-management calls, from 6 on the scheme tool
// "powercfg", whose listing is parsed and whose "-s" switches.
class WindowsPowerSchemes final : public PowerSchemeControl {
public:
    struct SchemeEntry {
        std::u16string guid;      // as the tool prints it; empty on the index-based way
        std::uint32_t index = 0;  // the scheme index; 0 on the tool's way
        bool operator==(const SchemeEntry&) const = default;
    };

    // The version is read once, here; it chooses between `calls` and `tool`.
    WindowsPowerSchemes(platform::OsVersion& version, platform::PowerSchemeCalls& calls, platform::SchemeTool& tool);

    bool setActiveScheme(const std::u16string& name) override;
    void selectHighPerformance() override;
    void selectPowerSaver() override;
    void selectBalanced() override;
    std::vector<std::u16string> listSchemes() override;
    std::u16string activeSchemeName() override;

    // Rebuilds the map of schemes; a name seen again keeps its first entry.
    void refreshSchemes();
    // Ordered by UTF-16 code units.
    const std::map<std::u16string, SchemeEntry>& schemes() const { return schemes_; }
    bool usesSchemeTool() const { return majorVersion_ >= 6; }

    // Reads of the tool's output taken at most per run.
    static constexpr std::size_t kMaxToolReads = 4096;
    // The longest command line that is started.
    static constexpr std::size_t kMaxCommandUnits = 1023;

private:
    platform::PowerSchemeCalls& calls_;
    platform::SchemeTool& tool_;
    int majorVersion_;
    std::map<std::u16string, SchemeEntry> schemes_;
};

} // namespace kestrune
