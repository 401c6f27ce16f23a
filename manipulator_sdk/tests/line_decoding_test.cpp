/*
 * Checks how decode_line turns raw serial bytes into text and how parse_position_report reads
 * angles from a POS line; each input is printed when its case fails.
 */
#include "line_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manipulator_sdk/protocol.h"

namespace msdk = manipulator_sdk;

TEST(LineDecoding, DecodesAndStrips) {
    // Invalid UTF-8 becomes U+FFFD: a truncated sequence gives one replacement, an overlong form
    // or a surrogate one per byte. White space, Unicode spaces included, is stripped at both ends.
    const std::pair<std::string, std::string> cases[] = {
        {"  POS 1 2 3 4 5\r\n", "POS 1 2 3 4 5"},
        {" \t\r\n", ""},
        {"OK\xFF", "OK\xEF\xBF\xBD"},                              // invalid byte -> U+FFFD
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence -> one U+FFFD
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form -> one per byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xC2\xA0READY\xE2\x80\x83", "READY"},                    // Unicode white space
        {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},  // valid Cyrillic kept
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(msdk::decode_line(bytes), text) << bytes;
}

TEST(LineDecoding, PositionReports) {
    using Angles = std::optional<std::vector<int>>;
    // At most five whole angles are read and later tokens are ignored, so a bad token fails the
    // line only before the sixth. No angles, a fraction, a doubled sign or an int overflow gives
    // nullopt.
    const std::pair<const char*, Angles> cases[] = {
        {"POS 90 91 92 93 94", std::vector{90, 91, 92, 93, 94}},
        {"POS 90 91 92 93 94 ?", std::vector{90, 91, 92, 93, 94}},
        {"POS 10 20", std::vector{10, 20}},
        {"POS  -5\t+7", std::vector{-5, 7}},
        {"POS ?", std::nullopt},
        {"POS 90 x 90 90 90", std::nullopt},
        {"POS 9.5", std::nullopt},
        {"POS +-5", std::nullopt},
        {"POS 99999999999999999999", std::nullopt},
        {"POS 1 2 3 4 5 6 x", std::vector{1, 2, 3, 4, 5}},
        {"POS 1\302\2402\0363", std::vector{1, 2, 3}},  // no-break space, record separator
    };
    for (const auto& [line, angles] : cases) EXPECT_EQ(msdk::parse_position_report(line), angles) << line;
}
