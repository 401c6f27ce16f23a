// Bytes from the port, as the controller's reader thread turns them into lines: read up to each
// line feed (the tail without one is a line cut short by a pause), decode and strip. No line may
// hold a line feed or invalid UTF-8, and reading a line as a position report never yields more
// than one value per joint.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "line_decoding.h"
#include "manipulator_sdk/protocol.h"

namespace msdk = manipulator_sdk;
using msdk::fuzz::require;

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t length;
        char32_t cp;
        if (b0 < 0x80) {
            length = 1, cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2, cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, cp = b0 & 0x07;
        } else {
            return false;
        }
        if (i + length > s.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        constexpr char32_t SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < SHORTEST[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void check_line(std::string_view bytes) {
    const std::string line = msdk::decode_line(bytes);
    const std::string both = std::string(bytes) + "\n->\n" + line;
    require(line.find('\n') == std::string::npos, "a decoded line holds no line feed", both);
    require(is_valid_utf8(line), "a decoded line is valid UTF-8", both);
    require(line.empty() || (!is_ascii_blank(line.front()) && !is_ascii_blank(line.back())),
            "a decoded line is stripped", both);
    require(msdk::decode_line(line) == line, "decoding a decoded line changes nothing", both);
    if (is_valid_utf8(bytes)) {
        require(bytes.find(line) != std::string_view::npos, "valid UTF-8 is only stripped", both);
        require(
            bytes.find(REPLACEMENT) != std::string_view::npos || line.find(REPLACEMENT) == std::string::npos,
            "valid UTF-8 gets no replacement characters", both);
    }

    const auto angles = msdk::parse_position_report(line);
    if (!angles) return;
    require(angles->size() <= static_cast<std::size_t>(msdk::NUM_JOINTS),
            "a report gives at most five values", line);
    std::string again = "POS";
    for (int angle : *angles) again += " " + std::to_string(angle);
    require(msdk::parse_position_report(again) == angles, "the values of a report read back alike",
            line + "\n" + again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start < stream.size();) {
        const auto feed = stream.find('\n', start);
        const std::size_t next = feed == std::string_view::npos ? stream.size() : feed + 1;
        check_line(stream.substr(start, next - start));
        start = next;
    }
    return 0;
}
