#include "power/WindowsPowerSchemes.h"


namespace kestrune {

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// The `n`th blank-separated token of a line (counting from 0), or nothing.
std::optional<std::u16string_view> token(std::u16string_view line, int n) {
    std::size_t i = 0;
    for (int t = 0;; ++t) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size()) return std::nullopt;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (t == n) return line.substr(start, i - start);
    }
}

} // namespace

std::optional<std::u16string_view> nameInParentheses(std::u16string_view line) {
    const auto open = line.find(u'(');
    const auto close = line.find(u')');
    if (open == std::u16string_view::npos || close == std::u16string_view::npos || close < open) return std::nullopt;
    return line.substr(open + 1, close - open - 1);
}

std::optional<SchemeToolLine> parseSchemeToolLine(std::u16string_view line) {
    if (!line.starts_with(kSchemeLinePrefix)) return std::nullopt;
    const auto guid = token(line, 3);
    const auto name = nameInParentheses(line);
    // A line without a GUID token would switch to nothing; it names no usable scheme.
    if (!guid || !name) return std::nullopt;
    return SchemeToolLine{std::u16string(*guid), std::u16string(*name), line.find(u'*') != std::u16string_view::npos};
}

WindowsPowerSchemes::WindowsPowerSchemes(platform::OsVersion& version, platform::PowerSchemeCalls& calls,
                                         platform::SchemeTool& tool)
    : calls_(calls), tool_(tool), majorVersion_(version.osMajorVersion()) {
    refreshSchemes();
}

void WindowsPowerSchemes::refreshSchemes() {
    schemes_.clear();
    if (!usesSchemeTool()) {
        calls_.enumeratePowerSchemes([this](std::uint32_t index, std::u16string_view name) {
            schemes_.try_emplace(std::u16string(name), SchemeEntry{u"", index});
            return true;
        });
        return;
    }
    tool_.readCommandOutput(u"powercfg -l", kMaxToolReads, [this](std::u16string_view piece) {
        if (auto line = parseSchemeToolLine(piece)) {
            schemes_.try_emplace(std::move(line->name), SchemeEntry{std::move(line->guid), 0});
        }
        return true;
    });
}

std::vector<std::u16string> WindowsPowerSchemes::listSchemes() {
    refreshSchemes();
    std::vector<std::u16string> names;
    names.reserve(schemes_.size());
    for (const auto& [name, entry] : schemes_) names.push_back(name);
    return names;
}

std::u16string WindowsPowerSchemes::activeSchemeName() {
    if (!usesSchemeTool()) {
        std::uint32_t index = 0;
        if (calls_.activePowerScheme(index) != platform::PowerCallResult::Done) return {};
        for (const auto& [name, entry] : schemes_) {
            if (entry.index == index) return name;
        }
        return {};
    }
    // Asks the tool again; the map may be older than the last change.
    std::u16string active;
    tool_.readCommandOutput(u"powercfg -l", kMaxToolReads, [&active](std::u16string_view piece) {
        if (!piece.starts_with(kSchemeLinePrefix) || piece.find(u'*') == std::u16string_view::npos) return true;
        if (auto name = nameInParentheses(piece)) active = *name;
        return false;
    });
    return active;
}

bool WindowsPowerSchemes::setActiveScheme(const std::u16string& name) {
    const auto it = schemes_.find(name);
    if (it == schemes_.end()) return false;
    if (!usesSchemeTool()) return calls_.setActivePowerScheme(it->second.index) == platform::PowerCallResult::Done;

    const std::u16string command = u"powercfg -s " + it->second.guid;
    // A cut-off command line would name some other GUID; it is not started at all.
    if (command.size() > kMaxCommandUnits) return false;
    if (!tool_.runCommand(command)) return false;
    return activeSchemeName() == name;
}

void WindowsPowerSchemes::selectHighPerformance() {
    setActiveScheme(usesSchemeTool() ? u"High performance" : u"Always On");
}

void WindowsPowerSchemes::selectPowerSaver() {
    setActiveScheme(usesSchemeTool() ? u"Power saver" : u"Max Battery");
}

void WindowsPowerSchemes::selectBalanced() {
    setActiveScheme(usesSchemeTool() ? u"Balanced" : u"Laptop");
}

} // namespace kestrune
