#include "sim/os/SimPowerSchemes.h"

#include "platform/TextConversion.h"
#include "sim/machine/PowerSchemeDefaults.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kestrune::sim {

namespace {

using Language = PowerSchemesDescription::Language;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    std::string w;
    // A command line has a handful of words; more are not looked at.
    while (out.size() < 16 && in >> w) out.push_back(w);
    return out;
}

bool isSchemeTool(const std::vector<std::string>& w) {
    return !w.empty() && (equalsIgnoringCase(w[0], "powercfg") || equalsIgnoringCase(w[0], "powercfg.exe"));
}

bool isOption(const std::string& word, std::string_view letter, std::string_view longName) {
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return false;
    const std::string_view rest = std::string_view(word).substr(1);
    return equalsIgnoringCase(rest, letter) || equalsIgnoringCase(rest, longName);
}

} // namespace

SimPowerSchemes::SimPowerSchemes(const PowerSchemesDescription& description, int osMajorVersion)
    : description_(description), osMajorVersion_(osMajorVersion) {
    schemes_ = description.schemes ? *description.schemes : defaultPowerSchemes(osMajorVersion, description.language);
    if (description.active) {
        active_ = *description.active;
    } else {
        const auto balanced = std::find_if(schemes_.begin(), schemes_.end(),
                                           [](const auto& s) { return s.kind == PowerSchemeKind::Balanced; });
        active_ = balanced == schemes_.end() ? 0 : static_cast<std::size_t>(balanced - schemes_.begin());
    }
    if (active_ >= schemes_.size()) active_ = 0;
}

platform::PowerSchemeFacility SimPowerSchemes::facility() const {
    if (!description_.available) return platform::PowerSchemeFacility::None;
    return osMajorVersion_ < 6 ? platform::PowerSchemeFacility::IndexedSchemes
                               : platform::PowerSchemeFacility::SchemeTool;
}

platform::PowerCallResult SimPowerSchemes::enumerate(const platform::PowerSchemeVisitor& visit) {
    std::vector<PowerSchemeDescription> schemes;
    {
        std::lock_guard lock(mutex_);
        if (facility() != platform::PowerSchemeFacility::IndexedSchemes) return platform::PowerCallResult::Unavailable;
        schemes = schemes_;
    }
    // The visitor runs without the lock: it may call back into the operating system.
    for (const auto& s : schemes) {
        if (!visit(s.index, platform::utf8ToUtf16(s.name))) break;
    }
    return platform::PowerCallResult::Done;
}

platform::PowerCallResult SimPowerSchemes::active(std::uint32_t& index) {
    std::lock_guard lock(mutex_);
    if (facility() != platform::PowerSchemeFacility::IndexedSchemes) return platform::PowerCallResult::Unavailable;
    if (schemes_.empty()) return platform::PowerCallResult::Refused;
    index = schemes_[active_].index;
    return platform::PowerCallResult::Done;
}

platform::PowerCallResult SimPowerSchemes::setActive(std::uint32_t index) {
    std::lock_guard lock(mutex_);
    if (facility() != platform::PowerSchemeFacility::IndexedSchemes) return platform::PowerCallResult::Unavailable;
    const auto it = std::find_if(schemes_.begin(), schemes_.end(), [index](const auto& s) { return s.index == index; });
    if (it == schemes_.end() || !description_.switchTakes) return platform::PowerCallResult::Refused;
    active_ = static_cast<std::size_t>(it - schemes_.begin());
    return platform::PowerCallResult::Done;
}

bool SimPowerSchemes::toolAvailable() const {
    return facility() == platform::PowerSchemeFacility::SchemeTool && !description_.toolMissing;
}

void SimPowerSchemes::remember(std::string command) {
    if (commands_.size() >= kMaxCommandsKept) commands_.erase(commands_.begin());
    commands_.push_back(std::move(command));
}

std::string SimPowerSchemes::listingLocked() const {
    const bool german = description_.language == Language::German;
    std::string text = german ? "\nVorhandene Energieschemas (* Aktiv)\n" : "\nExisting Power Schemes (* Active)\n";
    text += "-----------------------------------\n";
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
        text += german ? "GUID des Energieschemas: " : "Power Scheme GUID: ";
        text += schemes_[i].guid + "  (" + schemes_[i].name + ")" + (i == active_ ? " *" : "") + "\n";
    }
    return text;
}

std::string SimPowerSchemes::listing() const {
    std::lock_guard lock(mutex_);
    return listingLocked();
}

bool SimPowerSchemes::readCommandOutput(std::u16string_view command, std::size_t maxReads,
                                        const platform::CommandOutputReader& read) {
    std::u16string output;
    {
        std::lock_guard lock(mutex_);
        const std::string line = platform::utf16ToUtf8(command);
        const auto w = words(line);
        if (!toolAvailable() || !isSchemeTool(w)) return false;
        remember(line);
        if (w.size() >= 2 && isOption(w[1], "l", "list")) {
            output = platform::utf8ToUtf16(listingLocked());
        } else {
            output = u"Invalid Parameters -- try \"/?\" for help\n";
        }
    }
    // As a pipe is read: a line with its line break, or a piece of a longer one.
    std::u16string_view rest(output);
    for (std::size_t reads = 0; !rest.empty() && reads < maxReads; ++reads) {
        const auto end = rest.find(u'\n');
        std::size_t length = end == std::u16string_view::npos ? rest.size() : end + 1;
        length = std::min(length, platform::kCommandReadUnits);
        if (!read(rest.substr(0, length))) break;
        rest.remove_prefix(length);
    }
    return true;
}

bool SimPowerSchemes::runCommand(std::u16string_view commandLine) {
    std::lock_guard lock(mutex_);
    const std::string line = platform::utf16ToUtf8(commandLine);
    const auto w = words(line);
    if (!toolAvailable() || !isSchemeTool(w)) return false;
    remember(line);
    if (w.size() >= 3 && isOption(w[1], "s", "setactive") && description_.switchTakes) {
        const auto it = std::find_if(schemes_.begin(), schemes_.end(),
                                     [&](const auto& s) { return equalsIgnoringCase(s.guid, w[2]); });
        if (it != schemes_.end()) active_ = static_cast<std::size_t>(it - schemes_.begin());
    }
    return true;
}

PowerSchemeKind SimPowerSchemes::activeKind() const {
    std::lock_guard lock(mutex_);
    return schemes_.empty() ? PowerSchemeKind::Other : schemes_[active_].kind;
}

std::string SimPowerSchemes::activeName() const {
    std::lock_guard lock(mutex_);
    return schemes_.empty() ? std::string() : schemes_[active_].name;
}

std::vector<std::string> SimPowerSchemes::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : schemes_) out.push_back(s.name);
    return out;
}

bool SimPowerSchemes::selectByName(std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(schemes_.begin(), schemes_.end(), [&](const auto& s) { return s.name == name; });
    if (it == schemes_.end()) return false;
    active_ = static_cast<std::size_t>(it - schemes_.begin());
    return true;
}

std::vector<std::string> SimPowerSchemes::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

} // namespace kestrune::sim
