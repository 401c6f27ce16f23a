/*
 * Turns raw board bytes into trimmed text and reads position reports. decode_line runs
 * next_code_point over the bytes into a UTF-32 buffer, so white space is trimmed by whole code
 * points, then re-encodes the rest with append_utf8. parse_position_report takes words from
 * split_words and accepts only whole decimal ints.
 */
#include "line_decoding.h"

#include <charconv>

#include "manipulator_sdk/protocol.h"

namespace manipulator_sdk {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Its input comes from next_code_point, so it is at most 0x10FFFF; U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Requires i < s.size().
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length;
    char32_t cp;
    // Narrowing it rejects overlong forms after E0 and F0, surrogates after ED, and values above
    // U+10FFFF after F4.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0, C1, F5 to FF and stray continuation bytes take the else branch and consume one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return REPLACEMENT;
    }
    std::size_t k = i + 1;
    for (int n = 1; n < length; ++n, ++k) {
        // A sequence cut off by the end consumes all that remains.
        if (k >= s.size()) {
            i = k;
            return REPLACEMENT;
        }
        unsigned char b = byte(k);
        unsigned char min = n == 1 ? lo : 0x80, max = n == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The offending byte is not consumed and starts the next code point: E2 41 gives
            // U+FFFD, then 'A'.
            i = k;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

std::string decode_line(std::string_view bytes) {
    std::u32string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) text += next_code_point(bytes, i);
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_white_space(text[begin])) ++begin;
    while (end > begin && is_white_space(text[end - 1])) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) append_utf8(out, text[k]);
    return out;
}

// words[0] is skipped unchecked, values past NUM_JOINTS are ignored, and a line without values
// gives an empty vector.
std::optional<std::vector<int>> parse_position_report(std::string_view line) {
    const std::vector<std::string_view> words = split_words(line);

    // The values after "POS", at most one per joint.
    std::vector<int> angles;
    for (std::size_t w = 1; w < words.size() && angles.size() < static_cast<std::size_t>(NUM_JOINTS); ++w) {
        std::string_view word = words[w];
        // std::from_chars takes no leading '+', hence the strip; it does take '-', so "+-5" is
        // refused here.
        if (!word.empty() && word.front() == '+') {
            word.remove_prefix(1);
            if (!word.empty() && word.front() == '-') return std::nullopt;
        }
        int value = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        // Also refuses a lone "+", trailing characters and values out of int range.
        if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
        angles.push_back(value);
    }
    return angles;
}

}  // namespace manipulator_sdk
