#pragma once

namespace kestrune {

// The value a panel last showed. A panel sets a text or picture only when its
// value changed, so steady readings cost no repaint. The comparison is the
// type's own: a float that is not a number never equals the last one and so
// always counts as changed.
template <class T>
class LastValue {
public:
    // The initial value is one no reading has, so the first reading always changes it.
    explicit constexpr LastValue(T initial) : value_(initial) {}

    // Keeps `now` and answers true when it differs from the last value.
    constexpr bool update(T now) {
        if (now == value_) return false;
        value_ = now;
        return true;
    }

    constexpr T value() const { return value_; }

private:
    T value_;
};

} // namespace kestrune
