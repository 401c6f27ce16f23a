#include "manipulator_sdk/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace manipulator_sdk {

std::string format_real(double value) {
    std::string out;
    append_real(out, value);
    return out;
}

void append_real(std::string& out, double value) {
    char text[MAX_REAL_CHARS];
    out.append(text, write_real(text, value));
}

namespace {

char* write_text(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

}  // namespace

char* write_real(char* out, double value) {
    if (std::isnan(value)) return write_text(out, "nan");
    if (std::isinf(value)) return write_text(out, value > 0 ? "inf" : "-inf");
    if (value == 0.0) return write_text(out, std::signbit(value) ? "-0.0" : "0.0");

    // Within these bounds the decimal exponent of the shortest digits is -4 to 15, where they
    // stand without one; the shortest fixed-point text holds the same digits (a value whose
    // shortest digits are fewer than its whole digits is whole, and its zeros are exact).
    if (const double magnitude = std::fabs(value); magnitude >= 1e-4 && magnitude < 1e16) {
        char* end = std::to_chars(out, out + MAX_REAL_CHARS, value, std::chars_format::fixed).ptr;
        if (std::find(out, end, '.') == end) end = write_text(end, ".0");
        return end;
    }

    // The shortest round-trip digits, in scientific form: "d.ddde+XX".
    char sci[32];
    const char* const sci_end =
        std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific).ptr;
    const char* const e = std::find(static_cast<const char*>(sci), sci_end, 'e');
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), sci_end, exponent);

    if (std::signbit(value)) *out++ = '-';
    out = std::copy(static_cast<const char*>(sci), e, out);
    out = write_text(out, exponent < 0 ? "e-" : "e+");
    if (std::abs(exponent) < 10) *out++ = '0';
    return std::to_chars(out, out + 8, std::abs(exponent)).ptr;
}

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // to_chars, unlike printf, ignores the numeric locale: the desk runs under the user's locale,
    // whose decimal separator may be a comma. Room for the 309 digits of the largest double.
    std::string out(static_cast<std::size_t>(320 + std::max(decimals, 0)), '\0');
    auto res = std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
    out.resize(static_cast<std::size_t>(res.ptr - out.data()));
    return out;
}

std::string Number::repr() const {
    return is_integer() ? std::to_string(as_integer()) : format_real(as_double());
}

}  // namespace manipulator_sdk
