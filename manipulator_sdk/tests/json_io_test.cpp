#include "json_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace msdk = manipulator_sdk;

TEST(JsonIo, WritesTheFileLayout) {
    auto doc = msdk::json::parse(
        R"({"a": [1, 2.0, 1e-05, 1e16, NaN, Infinity, -Infinity], "b": {}, "c": [], "d": "é\"\n\u0001", "e": true, "f": null})");
    EXPECT_EQ(msdk::json::write(doc),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    2.0,\n"
              "    1e-05,\n"
              "    1e+16,\n"
              "    NaN,\n"
              "    Infinity,\n"
              "    -Infinity\n"
              "  ],\n"
              "  \"b\": {},\n"
              "  \"c\": [],\n"
              "  \"d\": \"é\\\"\\n\\u0001\",\n"
              "  \"e\": true,\n"
              "  \"f\": null\n"
              "}");
    EXPECT_EQ(msdk::json::write(msdk::json::parse("[]")), "[]");
}

TEST(JsonIo, LoneSurrogatesAreWrittenAsTheirEscapesAndReadBack) {
    // The reader takes a lone low surrogate escape, as Python's does; its bytes are not UTF-8.
    auto doc = msdk::json::parse(R"({"\udc00": ["\ud800\udc00", "a\udfffb", "\ud7ff\ue000"]})");
    const std::string written = msdk::json::write(doc);
    EXPECT_EQ(written,
              "{\n"
              "  \"\\udc00\": [\n"
              "    \"\U00010000\",\n"
              "    \"a\\udfffb\",\n"
              "    \"\uD7FF\uE000\"\n"
              "  ]\n"
              "}");
    EXPECT_EQ(msdk::json::write(msdk::json::parse(written)), written);
}

TEST(JsonIo, RealsReadAsTheNearestDouble) {
    // Texts that a quick reading of reals gets one unit in the last place wrong, zeros with large
    // exponents, and texts beyond the range of doubles at both ends.
    struct Case {
        std::string text;
        double value;
    };
    const double INF = std::numeric_limits<double>::infinity();
    // The largest double written out as a whole number, 309 digits.
    const std::string largest =
        "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558"
        "632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245"
        "490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168"
        "738177180919299881250404026184124858368";
    const Case cases[] = {
        {"3.2250738585072013e-308", 3.2250738585072013e-308},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"8.988465674311579e307", 8.988465674311579e307},
        {"1.2345678901234567e-300", 1.2345678901234567e-300},
        {"123456789012345678901234567890e-10", 12345678901234567890.1234567890},
        {"0.1", 0.1},
        {"0e200", 0.0},
        {"0.000e+166", 0.0},
        {"-0.0e300", -0.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"1.8e308", INF},
        {"-Infinity", -INF},
        // Beyond what RapidJSON itself takes: an exponent past the doubles' range, and a whole
        // part too long for a double.
        {"1e309", INF},
        {"-1e309", -INF},
        {"0e309", 0.0},
        {"-0.0E+999", -0.0},
        {"1" + std::string(400, '0'), INF},
        {largest, std::numeric_limits<double>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = msdk::json::parse("[" + c.text + "]");
        ASSERT_TRUE(doc[0].IsDouble());
        EXPECT_EQ(doc[0].GetDouble(), c.value);
        EXPECT_EQ(std::signbit(doc[0].GetDouble()), std::signbit(c.value));
    }
    // Within a string such a number is only text.
    auto texts = msdk::json::parse(R"({"1e309": ["-1e309\"1e309", 1e309]})");
    EXPECT_EQ(std::string(texts["1e309"][0].GetString()), "-1e309\"1e309");
    EXPECT_EQ(texts["1e309"][1].GetDouble(), INF);
    EXPECT_THROW(msdk::json::parse("[1.e999]"), msdk::JsonParseError);
    auto nan = msdk::json::parse("[NaN]");
    EXPECT_TRUE(std::isnan(nan[0].GetDouble()));
}

TEST(JsonIo, NumbersWithoutFractionOrExponentAreIntegers) {
    auto doc = msdk::json::parse(
        "[0, -0, 2147483648, -9223372036854775808, 18446744073709551615, 18446744073709551616, 1.0, 1e2]");
    EXPECT_TRUE(doc[0].IsInt64() && doc[0].GetInt64() == 0);
    EXPECT_TRUE(doc[1].IsInt64() && doc[1].GetInt64() == 0);
    EXPECT_TRUE(doc[2].IsInt64() && doc[2].GetInt64() == 2147483648);
    EXPECT_TRUE(doc[3].IsInt64() && doc[3].GetInt64() == std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(doc[4].IsUint64() && doc[4].GetUint64() == std::numeric_limits<std::uint64_t>::max());
    // Beyond 64 bits only a real can hold it.
    EXPECT_TRUE(doc[5].IsDouble() && doc[5].GetDouble() == 18446744073709551616.0);
    EXPECT_TRUE(doc[6].IsDouble());
    EXPECT_TRUE(doc[7].IsDouble());
}

// Indents of every depth, deeper than the blocks of spaces that the writer puts at once, and texts
// longer than the room it makes ahead.
TEST(JsonIo, WritesDeepAndLongTextsInTheLayout) {
    constexpr int DEPTH = 13;
    std::string arrays, objects, arrays_written, objects_written;
    for (int level = 0; level < DEPTH; ++level) {
        arrays += "[";
        objects += "{\"k\": ";
        arrays_written += std::string(2 * level, ' ') + "[\n";
        objects_written += std::string(2 * level, ' ') + (level ? "\"k\": {\n" : "{\n");
    }
    const std::string long_text(100'000, 'x');
    arrays += "\"" + long_text + "\"";
    objects += "1";
    arrays_written += std::string(2 * DEPTH, ' ') + "\"" + long_text + "\"";
    objects_written += std::string(2 * DEPTH, ' ') + "\"k\": 1";
    for (int level = DEPTH - 1; level >= 0; --level) {
        arrays += "]";
        objects += "}";
        arrays_written += "\n" + std::string(2 * level, ' ') + "]";
        objects_written += "\n" + std::string(2 * level, ' ') + "}";
    }
    EXPECT_EQ(msdk::json::write(msdk::json::parse(arrays)), arrays_written);
    EXPECT_EQ(msdk::json::write(msdk::json::parse(objects)), objects_written);
}

TEST(JsonIo, RepeatedKeyTakesLastValueAtFirstPlace) {
    auto doc = msdk::json::parse(R"({"a": 1, "b": 2, "a": {"x": 1, "x": 3}})");
    EXPECT_EQ(msdk::json::write(doc), "{\n  \"a\": {\n    \"x\": 3\n  },\n  \"b\": 2\n}");
}

TEST(JsonIo, DataAfterTheValueIsRefusedAsPythonDoes) {
    const std::pair<std::string, std::string> cases[] = {
        // The reader alone takes a NUL byte for the end of the text.
        {std::string("[1]\0garbage", 11), "Extra data: line 1 column 4 (char 3)"},
        {std::string("{}\n\0", 4), "Extra data: line 2 column 1 (char 3)"},
        {std::string("1.5\0", 4), "Extra data: line 1 column 4 (char 3)"},
        {std::string("\"\u00e9\" \0", 6), "Extra data: line 1 column 5 (char 4)"},
        {"[1] 2", "Extra data: line 1 column 5 (char 4)"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(message);
        try {
            msdk::json::parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const msdk::JsonParseError& e) {
            EXPECT_EQ(std::string(e.what()), message);
            EXPECT_EQ(e.reason(), "Extra data");
        }
    }
    EXPECT_EQ(msdk::json::write(msdk::json::parse(" [1] \n\t\r ")), "[\n  1\n]");
}

TEST(JsonIo, ParseErrorsGiveLineAndColumn) {
    struct Case {
        std::string text;
        std::size_t line, column;
    };
    const Case cases[] = {
        {"", 1, 1},
        {"[\n  1,\n  x]", 3, 3},
        {"\xEF\xBB\xBF[]", 1, 1},
        {"\xEF\xBB[]", 1, 1},  // a cut mark, or one of its bytes alone, is no text
        {"\xBB[]", 1, 1},
        {"\xBF[]", 1, 1},
        {"[1] 2", 1, 5},
        {"\"\xFF\"", 1, 2},
        {"[Inf]", 1, 5},  // where the text stops being a word that is a number
        {"[\n -Inf]", 2, 6},
        {"[-NaN]", 1, 3},
        {std::string(2000, '['), 1, 1},
        // Beside a number beyond the doubles' range, and in a number of a form JSON has not.
        {"[1e309,\n -1e999, x]", 2, 10},
        {"[01e999]", 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        try {
            msdk::json::parse(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const msdk::JsonParseError& e) {
            EXPECT_EQ(e.line(), c.line);
            if (c.text.size() < 100) {
                EXPECT_EQ(e.column(), c.column);
            }
            EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos);
        }
    }
}
