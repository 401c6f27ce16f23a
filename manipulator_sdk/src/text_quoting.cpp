#include "text_quoting.h"

#include <cstdio>

namespace manipulator_sdk {

unsigned surrogate_at(std::string_view text, std::size_t i) {
    // Needs three bytes from i. For example, ED A0 80 gives 0xD000 | (0x20 << 6) | 0 = 0xD800.
    if (i + 2 >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (lead != 0xED || second < 0xA0 || second > 0xBF || (third & 0xC0) != 0x80) return 0;
    return 0xD000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
}

std::string unicode_escape(unsigned code_unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", code_unit & 0xFFFFu);
    return buf;
}

std::string quoted(std::string_view text) {
    // Double quotes only when the text holds a single quote and no double quote; otherwise single
    // quotes, and the chosen quote is escaped inside.
    char quote =
        text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        if (unsigned surrogate = surrogate_at(text, i)) {
            out += unicode_escape(surrogate);
            i += 2;
        } else if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", byte);
            out += buf;
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

}  // namespace manipulator_sdk
