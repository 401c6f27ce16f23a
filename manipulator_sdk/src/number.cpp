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
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }

    // The shortest round-trip digits, in scientific form: "d.ddde+XX".
    char sci[32];
    const char* const sci_end =
        std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific).ptr;
    const char* const e = std::find(static_cast<const char*>(sci), sci_end, 'e');
    char digits[20];
    std::size_t count = 0;
    for (const char* c = sci; c != e; ++c)
        if (*c != '.') digits[count++] = *c;
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), sci_end, exponent);
    const std::string_view all(digits, count);

    if (std::signbit(value)) out += '-';
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out += all.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        if (std::abs(exponent) < 10) out += '0';
        char exp_digits[8];
        out.append(exp_digits,
                   std::to_chars(exp_digits, exp_digits + sizeof exp_digits, std::abs(exponent)).ptr);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += all;
    } else {
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (count <= int_len) {
            out += all;
            out.append(int_len - count, '0');
            out += ".0";
        } else {
            out += all.substr(0, int_len);
            out += '.';
            out += all.substr(int_len);
        }
    }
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
