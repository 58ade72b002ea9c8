#include "sim/machine/JsonField.h"

#include <charconv>
#include <cmath>

namespace kestrune::sim {

void JsonField::fail(const std::string& problem) const {
    throw MachineError(source_, path_, problem);
}

void JsonField::expectObject(std::initializer_list<std::string_view> allowed) const {
    if (!value_->is_object()) fail("must be an object");
    for (const auto& [key, unused] : value_->items()) {
        bool known = false;
        for (std::string_view a : allowed) known = known || key == a;
        if (!known) {
            JsonField(unused, source_, path_.empty() ? key : path_ + "." + key).fail("unknown field");
        }
    }
}

bool JsonField::has(std::string_view key) const {
    return value_->is_object() && value_->contains(key);
}

JsonField JsonField::member(std::string_view key) const {
    const std::string childPath = path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    if (!has(key)) throw MachineError(source_, childPath, "is missing");
    return JsonField(value_->at(std::string(key)), source_, childPath);
}

std::optional<JsonField> JsonField::optionalMember(std::string_view key) const {
    if (!has(key)) return std::nullopt;
    return member(key);
}

std::size_t JsonField::arraySize(std::size_t maxElements) const {
    if (!value_->is_array()) fail("must be an array");
    if (value_->size() > maxElements) {
        fail("has " + std::to_string(value_->size()) + " elements, at most " + std::to_string(maxElements) +
             " are allowed");
    }
    return value_->size();
}

JsonField JsonField::element(std::size_t index) const {
    return JsonField(value_->at(index), source_, path_ + "[" + std::to_string(index) + "]");
}

std::optional<std::uint64_t> JsonField::parseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Digit groups may be separated by '_' for readability: "0xC001_0064".
    std::string digits;
    for (char c : text) {
        if (c != '_') digits.push_back(c);
    }
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::int64_t JsonField::integer(std::int64_t min, std::int64_t max) const {
    std::int64_t value = 0;
    if (value_->is_number_integer()) {
        if (value_->is_number_unsigned() && value_->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            fail("is out of range");
        }
        value = value_->get<std::int64_t>();
    } else if (value_->is_string()) {
        const auto parsed = parseNumber(value_->get_ref<const std::string&>());
        if (!parsed || *parsed > static_cast<std::uint64_t>(INT64_MAX)) {
            fail("must be a number (decimal, or hexadecimal with 0x), not \"" + value_->get<std::string>() + "\"");
        }
        value = static_cast<std::int64_t>(*parsed);
    } else {
        fail("must be an integer");
    }
    if (value < min || value > max) {
        fail("is " + std::to_string(value) + ", outside " + std::to_string(min) + ".." + std::to_string(max));
    }
    return value;
}

std::uint64_t JsonField::u64() const {
    if (value_->is_number_unsigned()) return value_->get<std::uint64_t>();
    if (value_->is_string()) {
        const auto parsed = parseNumber(value_->get_ref<const std::string&>());
        if (!parsed) fail("must be a number (decimal, or hexadecimal with 0x)");
        return *parsed;
    }
    return static_cast<std::uint64_t>(integer(0, INT64_MAX));
}

double JsonField::number(double min, double max) const {
    if (!value_->is_number()) fail("must be a number");
    const double value = value_->get<double>();
    if (!std::isfinite(value) || value < min || value > max) {
        fail("is " + std::to_string(value) + ", outside " + std::to_string(min) + ".." + std::to_string(max));
    }
    return value;
}

bool JsonField::boolean() const {
    if (!value_->is_boolean()) fail("must be true or false");
    return value_->get<bool>();
}

std::string JsonField::string(std::size_t maxLength) const {
    if (!value_->is_string()) fail("must be a string");
    const auto& text = value_->get_ref<const std::string&>();
    if (text.size() > maxLength) fail("is longer than " + std::to_string(maxLength) + " characters");
    return text;
}

void NumberedKeys::add(const JsonField& entry, std::uint64_t number, const std::string& key) {
    const auto [it, fresh] = seen_.emplace(number, key);
    if (!fresh) entry.fail("is given twice (also as \"" + it->second + "\")");
}

} // namespace kestrune::sim
