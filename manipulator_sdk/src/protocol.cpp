/*
 * Frames command lines for the serial link and checks framed replies. frame appends '*' and two
 * uppercase hex digits of crc8 over the text. firmware_check_frame splits a reply at its last '*',
 * compares the hex after it with crc8 of the text before it, and hands back that text. crc8 runs
 * an 8-bit CRC through a lookup table built at compile time, and counts each non-ASCII character
 * as one '?'.
 */
#include "manipulator_sdk/protocol.h"

#include <array>
#include <stdexcept>

#include "line_decoding.h"

namespace manipulator_sdk {

namespace {

// Entry i is the register after shifting byte i through eight steps, folding in 0x07 each time the
// top bit falls out, so crc8 handles a whole byte with one lookup.
constexpr std::array<std::uint8_t, 256> make_crc_table() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        auto reg = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80) ? static_cast<std::uint8_t>((reg << 1) ^ 0x07)
                               : static_cast<std::uint8_t>(reg << 1);
        table[static_cast<std::size_t>(i)] = reg;
    }
    return table;
}

constexpr auto CRC_TABLE = make_crc_table();

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::uint8_t crc8(std::string_view text) {
    std::uint8_t reg = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // A whole non-ASCII character counts as one "?": skip its continuation bytes.
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
            byte = '?';
        }
        reg = CRC_TABLE[reg ^ byte];
    }
    return reg;
}

std::string frame(std::string_view line) {
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes are refused because a frame is one line; bytes from 0x80 up pass, and crc8
        // turns each such character into '?'.
        if (byte < 0x20 || byte == 0x7F)
            throw std::invalid_argument(std::string("command text holds the control character 0x") +
                                        HEX_DIGITS[byte >> 4] + HEX_DIGITS[byte & 0x0F] +
                                        ", which a frame cannot carry");
    }
    const std::uint8_t check = crc8(line);
    std::string out;
    out.reserve(line.size() + 3);
    out += line;
    out += '*';
    out += HEX_DIGITS[check >> 4];
    out += HEX_DIGITS[check & 0x0F];
    return out;
}

// Words are byte slices of line; at records where each code point began before next_code_point
// advances i, so a word ends just before the first white-space code point after it.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < line.size()) {
        std::size_t at = i;
        bool space = is_white_space(next_code_point(line, i));
        if (space && in_word) words.push_back(line.substr(start, at - start));
        if (!space && !in_word) start = at;
        in_word = !space;
    }
    if (in_word) words.push_back(line.substr(start));
    return words;
}

namespace detail {

std::optional<std::string> firmware_check_frame(std::string_view framed) {
    auto star = framed.rfind('*');
    // A reply without '*' carries no checksum and comes back whole; a star followed only by white
    // space gives nullopt.
    if (star == std::string_view::npos) return std::string(framed);
    std::string_view text = framed.substr(0, star);
    std::string_view check = framed.substr(star + 1);
    while (!check.empty() && is_space(check.front())) check.remove_prefix(1);
    while (!check.empty() && is_space(check.back())) check.remove_suffix(1);
    if (check.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : check) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        // Only the low byte can ever match; keep the value from overflowing on long inputs
        // while remembering that it went past 255.
        value = value > 0xFF ? 0x100 : value * 16 + static_cast<unsigned>(d);
    }
    if (value != crc8(text)) return std::nullopt;
    return std::string(text);
}

}  // namespace detail
}  // namespace manipulator_sdk
