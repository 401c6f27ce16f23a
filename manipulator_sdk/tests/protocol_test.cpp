/*
 * Tests the command framing used with the board. crc8 sums the command text, frame appends "*" and
 * the sum as two uppercase hex digits, and firmware_check_frame is the board-side check that
 * accepts or rejects a received line. Every frame the host builds must pass that check, and a
 * single changed printable character in the text must fail it. split_words splits a line into
 * views at white space. A self-check program must print a fixed report and exit with status 0.
 */
#include "manipulator_sdk/protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace msdk = manipulator_sdk;

// Each case gives the text, its crc8 and the full frame. A leading zero is kept, as in *0B, and
// the empty text frames as "*00".
TEST(Protocol, FramesOfTheCommands) {
    struct Case {
        const char* text;
        int crc;
        const char* frame;
    };
    const Case cases[] = {
        {"GET", 0x21, "GET*21"},
        {"HOME", 0x84, "HOME*84"},
        {"STOP", 0x66, "STOP*66"},
        {"RELEASE", 0x5D, "RELEASE*5D"},
        {"HOLD", 0x96, "HOLD*96"},
        {"SET 0 90", 0x27, "SET 0 90*27"},
        {"SET 1 120", 0x7C, "SET 1 120*7C"},
        {"SET 2 90", 0x0B, "SET 2 90*0B"},
        {"HOLD 3", 0xA8, "HOLD 3*A8"},
        {"RELEASE 0", 0xDB, "RELEASE 0*DB"},
        {"", 0x00, "*00"},
        {"123456789", 0xF4, "123456789*F4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(msdk::crc8(c.text), c.crc);
        EXPECT_EQ(msdk::frame(c.text), c.frame);
    }
}

// crc8 counts each non-ASCII UTF-8 character as one "?", whatever its byte count, while frame
// keeps the original bytes in front of the "*".
TEST(Protocol, NonAsciiCharacterCountsAsOneQuestionMark) {
    EXPECT_EQ(msdk::crc8("SET \xC3\xA9 90"), msdk::crc8("SET ? 90"));
    EXPECT_EQ(msdk::frame("SET \xC3\xA9 90"), "SET \xC3\xA9 90*F5");
    // A four-byte character is still a single "?".
    EXPECT_EQ(msdk::crc8("\xF0\x9F\x98\x80"), msdk::crc8("?"));
}

TEST(Protocol, TextWithAControlCharacterHasNoFrame) {
    // A line feed inside would end the frame early; the board takes a line without "*" untested.
    using namespace std::string_literals;
    // Each text holds a byte below 0x20 or the byte 0x7F. The s suffix keeps the NUL inside
    // "A\0B".
    for (const std::string& text : {"SET 1 175\nGET"s, "GET\r"s, "\tHOME"s, "A\0B"s, "\x1F"s, "STOP\x7F"s}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(msdk::frame(text), std::invalid_argument);
    }
    try {
        msdk::frame("SET 1 175\nGET");
        ADD_FAILURE() << "framed";
    } catch (const std::invalid_argument& e) {
        // The message gives the byte as 0x followed by two uppercase hex digits.
        EXPECT_STREQ(e.what(), "command text holds the control character 0x0A, which a frame cannot carry");
    }
    // The printable ends of ASCII are no control characters.
    EXPECT_EQ(msdk::frame(" ~").substr(0, 3), " ~*");
}

// The value after the last "*" is compared with the crc of the text before it. Lowercase digits,
// leading zeros and spaces around the value are accepted. A line with no "*" is accepted
// unchecked. A wrong sum, an empty value, non-hex digits, a 0x prefix, a sign or an overlong value
// are all rejected.
TEST(Protocol, FirmwareFrameCheck) {
    struct Case {
        const char* line;
        const char* accepted;  // nullptr: rejected
    };
    const Case cases[] = {
        {"GET*21", "GET"},
        {"GET*021", "GET"},
        {"SET 1 120*7c", "SET 1 120"},
        {"GET", "GET"},
        {"A*B*08", "A*B"},
        {"GET* 21 ", "GET"},
        {"XET*21", nullptr},
        {"GET*2", nullptr},
        {"GET*", nullptr},
        {"GET*ZZ", nullptr},
        {"GET*0x21", nullptr},
        {"GET*-21", nullptr},
        {"GET*100000000000000000000021", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto got = msdk::detail::firmware_check_frame(c.line);
        if (c.accepted) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.accepted);
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

// Every position of the text part, but not of the sum, gets each printable replacement. Non-ASCII
// bytes and "*" positions are skipped, and "*" is never a replacement, since it would move the
// split.
TEST(Protocol, EveryFrameIsAcceptedAndEverySingleCharacterChangeRejected) {
    for (std::string text : {"GET", "SET 1 120", "A*B", "HOLD 3", "SET \xC3\xA9 90"}) {
        auto framed = msdk::frame(text);
        EXPECT_EQ(msdk::detail::firmware_check_frame(framed), text);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80 || text[i] == '*') continue;
            for (int c = 32; c < 127; ++c) {
                if (c == text[i] || c == '*') continue;
                auto changed = framed;
                changed[i] = static_cast<char>(c);
                EXPECT_FALSE(msdk::detail::firmware_check_frame(changed)) << changed;
            }
        }
    }
}

// Cases cover Unicode white space in UTF-8 and bytes that are no blank. Each returned word must
// point into the original line.
TEST(Protocol, SplitsWordsAtAnyWhiteSpace) {
    using Words = std::vector<std::string_view>;
    const std::pair<std::string_view, Words> cases[] = {
        {"", {}},
        {" \t ", {}},
        {"POS 1  2\t3", {"POS", "1", "2", "3"}},
        {"\xE2\x80\x83x\xC2\xA0y\x1Cz ", {"x", "y", "z"}},     // em space, no-break space, FS
        {"\xD0\x9F\xE2\x80\x8Bx", {"\xD0\x9F\xE2\x80\x8Bx"}},  // a zero width space is no blank
        {"a\xFF b", {"a\xFF", "b"}},                           // an invalid byte stays in its word
    };
    for (const auto& [line, words] : cases) {
        const Words got = msdk::split_words(line);
        EXPECT_EQ(got, words) << line;
        // The words are views into the line.
        for (std::string_view word : got)
            EXPECT_TRUE(word.data() >= line.data() && word.data() + word.size() <= line.data() + line.size());
    }
}

TEST(Protocol, SelfCheckPrintsItsReport) {
    // The deleter pclose closes the pipe if an ASSERT returns early. The command comes from the
    // MANIP_PROTOCOL_SELFCHECK macro.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(MANIP_PROTOCOL_SELFCHECK, "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[256];
    while (auto n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    EXPECT_EQ(out,
              "'GET'          -> GET*21\n"
              "'SET 1 120'    -> SET 1 120*7C\n"
              "'HOME'         -> HOME*84\n"
              "'RELEASE'      -> RELEASE*5D\n"
              "'SET 0 90'     -> SET 0 90*27\n"
              "'HOLD 3'       -> HOLD 3*A8\n"
              "CRC round-trip: ALL OK\n");
    // release() hands the pipe to an explicit pclose so its exit status can be checked, and the
    // deleter does not close it a second time.
    EXPECT_EQ(pclose(pipe.release()), 0);
}
