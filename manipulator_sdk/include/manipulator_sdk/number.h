#pragma once
// Numbers that remember whether they were written as integers or as reals, and the text forms
// the library prints them in.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace manipulator_sdk {

// Shortest text that reads back as the same double, laid out the way the desk prints reals:
// "90.0" for whole values, an exponent when the decimal exponent is below -4 or at least 16
// ("1e-05", "1e+16"), and "nan", "inf", "-inf", "-0.0".
std::string format_real(double value);
// format_real's text, appended to `out`.
void append_real(std::string& out, double value);
// Most characters of format_real's text ("-2.2250738585072014e-308").
inline constexpr std::size_t MAX_REAL_CHARS = 24;
// format_real's text written from `out` on, which has room for MAX_REAL_CHARS; returns its end.
char* write_real(char* out, double value);

// Fixed-point text with `decimals` digits, ties to even on the exact binary value ("{:.1f}").
std::string format_fixed(double value, int decimals);

// Nearest whole number, halves going to the even neighbour (90.5 -> 90, 91.5 -> 92). Inline, as
// every servo angle goes through it.
inline std::int64_t round_half_even(double value) {
    return static_cast<std::int64_t>(std::nearbyint(value));  // the default rounding mode rounds ties to even
}

// An integer or a real, keeping its kind: bounds and step fields print "80" or "80.0"
// depending on where they came from.
class Number {
public:
    constexpr Number() : m_value(std::int64_t{0}) {}
    constexpr Number(int value) : m_value(std::int64_t{value}) {}
    constexpr Number(std::int64_t value) : m_value(value) {}
    constexpr Number(double value) : m_value(value) {}

    // True when the number is held as an integer.
    constexpr bool is_integer() const { return std::holds_alternative<std::int64_t>(m_value); }
    // The integer value; only meaningful when is_integer().
    constexpr std::int64_t as_integer() const { return std::get<std::int64_t>(m_value); }
    // The value as a double, whatever its kind.
    constexpr double as_double() const {
        return is_integer() ? static_cast<double>(std::get<std::int64_t>(m_value))
                            : std::get<double>(m_value);
    }
    constexpr operator double() const { return as_double(); }

    // "80" for an integer, format_real() for a real.
    std::string repr() const;

    // Equal values compare equal whatever their kind (80 == 80.0), as numbers do in scripts;
    // is_integer() tells the kinds apart.
    friend bool operator==(const Number& a, const Number& b) {
        if (a.is_integer() && b.is_integer()) return a.as_integer() == b.as_integer();
        return a.as_double() == b.as_double();
    }

private:
    std::variant<std::int64_t, double> m_value;
};

}  // namespace manipulator_sdk
