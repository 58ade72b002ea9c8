#pragma once

#include "sim/machine/Machine.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune::sim {

// A value inside a machine file together with its path, so that every
// complaint names the exact field ("processors[2].apic"). Numbers may be
// written as JSON integers or as strings in decimal or hexadecimal ("0xC0010064").
class JsonField {
public:
    JsonField(const nlohmann::json& value, std::string source, std::string path)
        : value_(&value), source_(std::move(source)), path_(std::move(path)) {}

    const nlohmann::json& raw() const { return *value_; }
    const std::string& path() const { return path_; }
    const std::string& source() const { return source_; }

    [[noreturn]] void fail(const std::string& problem) const;

    bool isObject() const { return value_->is_object(); }
    bool isArray() const { return value_->is_array(); }

    // Requires an object whose keys are all among `allowed`.
    void expectObject(std::initializer_list<std::string_view> allowed) const;
    bool has(std::string_view key) const;
    JsonField member(std::string_view key) const;  // must exist
    std::optional<JsonField> optionalMember(std::string_view key) const;

    std::size_t arraySize(std::size_t maxElements) const;  // requires an array
    JsonField element(std::size_t index) const;

    std::int64_t integer(std::int64_t min, std::int64_t max) const;
    std::uint32_t u32() const { return static_cast<std::uint32_t>(integer(0, 0xFFFFFFFFLL)); }
    std::uint64_t u64() const;
    std::uint8_t u8() const { return static_cast<std::uint8_t>(integer(0, 0xFF)); }
    double number(double min, double max) const;
    bool boolean() const;
    std::string string(std::size_t maxLength) const;

    // A string that must be one of the names in `choices`; gives the value paired with it.
    template <class T>
    T oneOf(std::initializer_list<std::pair<std::string_view, T>> choices) const {
        std::size_t longest = 0;
        for (const auto& c : choices) longest = std::max(longest, c.first.size());
        const std::string text = string(longest + 64);
        for (const auto& [name, value] : choices) {
            if (text == name) return value;
        }
        std::string names;
        std::size_t i = 0;
        for (const auto& c : choices) {
            names += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + ("\"" + std::string(c.first) + "\"");
            ++i;
        }
        fail("must be " + names + ", not \"" + text + "\"");
    }

    // Parses a key of an object as a number (for maps such as "0xC0010064": ...).
    static std::optional<std::uint64_t> parseNumber(std::string_view text);

private:
    const nlohmann::json* value_;
    std::string source_;
    std::string path_;
};

// The keys of an object keyed by numbers (MSRs, ports, registers): two spellings of
// one number ("0x80" and "128") are one key given twice, and refused as such.
class NumberedKeys {
public:
    // Fails at `entry` (the value under `key`) when `number` came under another key.
    void add(const JsonField& entry, std::uint64_t number, const std::string& key);

private:
    std::map<std::uint64_t, std::string> seen_;
};

} // namespace kestrune::sim
