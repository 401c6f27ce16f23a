#include "json_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

TEST(JsonIo, RealsReadAsTheNearestDouble) {
    // Texts that a quick reading of reals gets one unit in the last place wrong.
    for (const char* text : {"3.2250738585072013e-308", "2.2250738585072011e-308", "8.988465674311579e307",
                             "1.2345678901234567e-300", "123456789012345678901234567890e-10", "0.1"}) {
        SCOPED_TRACE(text);
        auto doc = msdk::json::parse(std::string("[") + text + "]");
        EXPECT_EQ(doc[0].GetDouble(), std::strtod(text, nullptr));
    }
}

TEST(JsonIo, RepeatedKeyTakesLastValueAtFirstPlace) {
    auto doc = msdk::json::parse(R"({"a": 1, "b": 2, "a": {"x": 1, "x": 3}})");
    EXPECT_EQ(msdk::json::write(doc), "{\n  \"a\": {\n    \"x\": 3\n  },\n  \"b\": 2\n}");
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
        {"[1] 2", 1, 5},
        {"\"\xFF\"", 1, 2},
        {std::string(2000, '['), 1, 1},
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
