/*
 * Tests for the program model: how each step kind prints, compares and converts to and from a
 * Dict, and how a whole program is written to and read from JSON text. The writing tests fix the
 * exact layout and the printed form of every number. A number keeps whether it was an integer or a
 * real, and special values appear as nan/inf in step text but as NaN/Infinity in JSON. The reading
 * tests check that number kinds, defaults and the merging of repeated keys survive the trip. A
 * quick reader is checked against the exact reader, and the error tests fix the exception class
 * and message for each kind of bad input.
 */
#include "manipulator_sdk/program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "manipulator_sdk/json_error.h"
#include "program_reading.h"

namespace msdk = manipulator_sdk;
using msdk::Dict;
using msdk::Number;

namespace {

// Built by the library, not written as text, so the special values reach to_string and
// program_to_json directly.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// std::get throws std::bad_variant_access if the step holds another alternative; it is used only
// where the test already knows the step is a MoveJoint.
const msdk::MoveJoint& as_move_joint(const msdk::Step& step) { return std::get<msdk::MoveJoint>(step); }

}  // namespace

// Each Case pairs a step with its to_string text. A Number built from an integer prints without a
// point (90), and one built from a real keeps it (90.0). Fields left out take their defaults: phi
// 180.0, step 0.4 and blend False. Joint maps print in the order given, negative keys included.
TEST(StepText, ShowsEveryFieldWithItsKind) {
    struct Case {
        msdk::Step step;
        const char* text;
    };
    // The last case shows that a real of 1e16 or more switches to exponent form with a sign
    // (1e+16), and that the special values print as nan, inf and -inf.
    const Case cases[] = {
        {msdk::current_pose_as_step(std::vector<Number>(5, 90)),
         "MoveJoint(angles={0: 90, 1: 90, 2: 90, 3: 90, 4: 90}, blend=False)"},
        {msdk::MovePTP{130, 0, 90}, "MovePTP(x=130, y=0, z=90, phi=180.0)"},
        {msdk::MoveLine{130.0, 0.0, 90.0}, "MoveLine(x=130.0, y=0.0, z=90.0, phi=180.0, step=0.4)"},
        {msdk::Gripper{60}, "Gripper(angle=60)"},
        {msdk::Wait{1.5}, "Wait(seconds=1.5)"},
        {msdk::MoveJoint{{}, true}, "MoveJoint(angles={}, blend=True)"},
        {msdk::MoveJoint{{{3, 90.0}, {-1, -5}, {7, 1e-05}}},
         "MoveJoint(angles={3: 90.0, -1: -5, 7: 1e-05}, blend=False)"},
        {msdk::MoveLine{1e16, NaN, INF, -INF, 0}, "MoveLine(x=1e+16, y=nan, z=inf, phi=-inf, step=0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(msdk::to_string(c.step), c.text);
}

// Each alternative of the Step variant must give its own name, which is also the "type" text used
// in dicts and files.
TEST(StepTypes, TableOrderMatchesTheVariant) {
    EXPECT_EQ(msdk::step_type_name(msdk::MoveJoint{}), "MoveJoint");
    EXPECT_EQ(msdk::step_type_name(msdk::MovePTP{}), "MovePTP");
    EXPECT_EQ(msdk::step_type_name(msdk::MoveLine{}), "MoveLine");
    EXPECT_EQ(msdk::step_type_name(msdk::Gripper{}), "Gripper");
    EXPECT_EQ(msdk::step_type_name(msdk::Wait{}), "Wait");
}

// Equality compares values, not number kinds: 130 equals 130.0, and an omitted phi equals an
// explicit 180. Joint maps compare as mappings, so their order is ignored but their keys and blend
// are not. Wait{NaN} differs from itself because NaN never compares equal.
TEST(StepEquality, ComparesValuesAndMappingsNotOrder) {
    EXPECT_EQ(msdk::Step(msdk::MovePTP{130, 0, 90}), msdk::Step(msdk::MovePTP{130.0, 0.0, 90.0, 180}));
    EXPECT_NE(msdk::Step(msdk::MovePTP{130, 0, 90}), msdk::Step(msdk::MoveLine{130, 0, 90}));
    EXPECT_EQ((msdk::MoveJoint{{{0, 90}, {1, 45}}}), (msdk::MoveJoint{{{1, 45.0}, {0, 90}}}));
    EXPECT_NE((msdk::MoveJoint{{{0, 90}, {1, 45}}}), (msdk::MoveJoint{{{0, 90}, {2, 45}}}));
    EXPECT_NE((msdk::MoveJoint{{{0, 90}}}), (msdk::MoveJoint{{{0, 90}}, true}));
    EXPECT_NE(msdk::Wait{NaN}, msdk::Wait{NaN});
}

// step_to_dict lists the fields in declaration order and puts "type" last. Joint keys become
// std::int64_t keys, and each angle keeps its integer or real kind.
TEST(StepDict, FieldsInOrderThenTypeWithIntegerJointKeys) {
    Dict dict = msdk::step_to_dict(msdk::MoveJoint{{{2, 90.0}, {0, 45}}, true});
    ASSERT_EQ(dict.size(), 3u);
    EXPECT_EQ(dict[0].first, msdk::DictKey("angles"));
    EXPECT_EQ(dict[0].second,
              msdk::DictValue(Dict{{std::int64_t{2}, Number(90.0)}, {std::int64_t{0}, Number(45)}}));
    EXPECT_EQ(dict[1], (std::pair<msdk::DictKey, msdk::DictValue>{"blend", true}));
    EXPECT_EQ(dict[2], (std::pair<msdk::DictKey, msdk::DictValue>{"type", std::string("MoveJoint")}));

    Dict line = msdk::step_to_dict(msdk::MoveLine{1, 2, 3});
    std::vector<std::string> keys;
    for (const auto& [key, value] : line) keys.push_back(std::get<std::string>(key));
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "z", "phi", "step", "type"}));
    // line[3] is phi. Its default is the real 180.0, even though x, y and z were given as
    // integers.
    EXPECT_FALSE(std::get<Number>(line[3].second).is_integer());
}

// One step of each kind goes through a dict and back. The text check catches a lost integer/real
// kind, which == alone would miss.
TEST(StepDict, EveryStepReadsBackFromItsMapping) {
    const msdk::Step steps[] = {msdk::MoveJoint{{{4, 30}, {0, 90.5}}, true}, msdk::MovePTP{1, 2.5, 3, 90},
                                msdk::MoveLine{1, 2, 3, 4, 0.1}, msdk::Gripper{60}, msdk::Wait{0}};
    for (const auto& step : steps) {
        msdk::Step back = msdk::step_from_dict(msdk::step_to_dict(step));
        EXPECT_EQ(back, step);
        EXPECT_EQ(msdk::to_string(back), msdk::to_string(step));
    }
}

// When a key repeats in a dict, the later value is used, kind included, so the angle prints as
// 20.0.
TEST(StepDict, LaterValueOfARepeatedKeyCounts) {
    Dict dict{{"type", std::string("Gripper")}, {"angle", Number(10)}, {"angle", Number(20.0)}};
    EXPECT_EQ(msdk::to_string(msdk::step_from_dict(dict)), "Gripper(angle=20.0)");
}

// The layout indents two spaces per level and puts ": " after each key. Joint keys are written as
// quoted texts, and an empty map is written as {}. Defaults are written out even when they were
// never set, and NaN is written as the bare word NaN.
TEST(ProgramFile, WritesTheExactLayout) {
    msdk::Program program{
        msdk::MoveJoint{{{0, 90}, {4, 60.0}}}, msdk::MoveJoint{{}, true}, msdk::MovePTP{130, 0, 90},
        msdk::MoveLine{100.5, -2, 1e-05},      msdk::Gripper{60},         msdk::Wait{NaN}};
    EXPECT_EQ(msdk::program_to_json(program),
              "[\n"
              "  {\n"
              "    \"angles\": {\n"
              "      \"0\": 90,\n"
              "      \"4\": 60.0\n"
              "    },\n"
              "    \"blend\": false,\n"
              "    \"type\": \"MoveJoint\"\n"
              "  },\n"
              "  {\n"
              "    \"angles\": {},\n"
              "    \"blend\": true,\n"
              "    \"type\": \"MoveJoint\"\n"
              "  },\n"
              "  {\n"
              "    \"x\": 130,\n"
              "    \"y\": 0,\n"
              "    \"z\": 90,\n"
              "    \"phi\": 180.0,\n"
              "    \"type\": \"MovePTP\"\n"
              "  },\n"
              "  {\n"
              "    \"x\": 100.5,\n"
              "    \"y\": -2,\n"
              "    \"z\": 1e-05,\n"
              "    \"phi\": 180.0,\n"
              "    \"step\": 0.4,\n"
              "    \"type\": \"MoveLine\"\n"
              "  },\n"
              "  {\n"
              "    \"angle\": 60,\n"
              "    \"type\": \"Gripper\"\n"
              "  },\n"
              "  {\n"
              "    \"seconds\": NaN,\n"
              "    \"type\": \"Wait\"\n"
              "  }\n"
              "]");
}

// Each case holds a single step, and members holds the lines inside its braces. A negative zero
// keeps its sign. The int64 limits stay integers. 9007199254740993.0 has no exact double, so the
// nearest one is written. The largest double and the smallest denormal use their shortest exact
// digits. -1234567890123456.7 comes out as ...6.8 because that is the digits of the nearest
// double.
TEST(ProgramFile, WritesEveryKindOfNumberAndJointKey) {
    // Each step's object, as the lines between its braces.
    struct Case {
        msdk::Step step;
        std::string members;
    };
    const Case cases[] = {
        {msdk::MoveJoint{{{-1, 0.1}, {2147483647, -0.0}, {-2147483648, 1e16}}, true},
         "    \"angles\": {\n"
         "      \"-1\": 0.1,\n"
         "      \"2147483647\": -0.0,\n"
         "      \"-2147483648\": 1e+16\n"
         "    },\n"
         "    \"blend\": true,\n"
         "    \"type\": \"MoveJoint\"\n"},
        {msdk::MovePTP{std::numeric_limits<std::int64_t>::min(), 0.0001, 123456789.0, 9007199254740993.0},
         "    \"x\": -9223372036854775808,\n"
         "    \"y\": 0.0001,\n"
         "    \"z\": 123456789.0,\n"
         "    \"phi\": 9007199254740992.0,\n"
         "    \"type\": \"MovePTP\"\n"},
        {msdk::MoveLine{1.7976931348623157e308, 5e-324, -1.5e-300, INF, -INF},
         "    \"x\": 1.7976931348623157e+308,\n"
         "    \"y\": 5e-324,\n"
         "    \"z\": -1.5e-300,\n"
         "    \"phi\": Infinity,\n"
         "    \"step\": -Infinity,\n"
         "    \"type\": \"MoveLine\"\n"},
        {msdk::Gripper{0.30000000000000004},
         "    \"angle\": 0.30000000000000004,\n    \"type\": \"Gripper\"\n"},
        {msdk::Wait{std::numeric_limits<std::int64_t>::max()},
         "    \"seconds\": 9223372036854775807,\n    \"type\": \"Wait\"\n"},
        {msdk::Wait{-1234567890123456.7}, "    \"seconds\": -1234567890123456.8,\n    \"type\": \"Wait\"\n"},
    };
    for (const auto& c : cases) {
        // Naming the step in the trace shows which case failed.
        SCOPED_TRACE(msdk::to_string(c.step));
        // The expected text is rebuilt around the members with the same brackets and indentation
        // that the layout test spells out.
        EXPECT_EQ(msdk::program_to_json({c.step}), "[\n  {\n" + c.members + "  }\n]");
    }
}

// An empty program is written as "[]" with no line breaks. Reading accepts white space around and
// inside the brackets.
TEST(ProgramFile, EmptyProgramIsTheTextOfAnEmptyArray) {
    EXPECT_EQ(msdk::program_to_json({}), "[]");
    EXPECT_TRUE(msdk::program_from_json("[]").empty());
    EXPECT_TRUE(msdk::program_from_json(" \n[ ]\n").empty());
}

// Writing and then reading must keep each step's alternative (index), its number kinds (to_string
// text) and its values (==). Writing the result again must give the same text byte for byte.
TEST(ProgramFile, RoundTripKeepsTypesValuesAndKinds) {
    msdk::Program program{msdk::MoveJoint{{{0, 90}, {1, 90.0}, {2, -0.0}, {3, 1e+16}}, true},
                          msdk::MovePTP{130, 0.0, -90, 45},
                          msdk::MoveLine{INF, -INF, 1e-05, 180, 2},
                          msdk::Gripper{0.1},
                          msdk::Wait{std::numeric_limits<std::int64_t>::min()},
                          msdk::Wait{1.2345678901234567e-300}};
    std::string text = msdk::program_to_json(program);
    msdk::Program back = msdk::program_from_json(text);
    ASSERT_EQ(back.size(), program.size());
    for (std::size_t i = 0; i < program.size(); ++i) {
        EXPECT_EQ(back[i].index(), program[i].index());
        EXPECT_EQ(msdk::to_string(back[i]), msdk::to_string(program[i]));
    }
    EXPECT_EQ(back, program);
    EXPECT_EQ(msdk::program_to_json(back), text);

    // NaN cannot be checked with ==, so it is read on its own and tested with std::isnan.
    auto nan = msdk::program_from_json(R"([{"seconds": NaN, "type": "Wait"}])");
    EXPECT_TRUE(std::isnan(std::get<msdk::Wait>(nan[0]).seconds.as_double()));
    EXPECT_EQ(msdk::to_string(nan[0]), "Wait(seconds=nan)");
}

// Reading keeps the kind each number had in the file. 90.0 is a real and 90 an integer, 1e2 is the
// real 100.0, and -0 is the integer 0 with no sign.
TEST(ProgramFile, FileNumbersKeepTheirKinds) {
    auto program = msdk::program_from_json(
        R"([{"angles": {"0": 90.0, "1": 90, "2": 1e2, "3": -0}, "type": "MoveJoint"}])");
    EXPECT_EQ(msdk::to_string(program[0]), "MoveJoint(angles={0: 90.0, 1: 90, 2: 100.0, 3: 0}, blend=False)");
    // The real read as 90.0 is written back as 90.0, not 90.
    EXPECT_NE(msdk::program_to_json(program).find("\"0\": 90.0,"), std::string::npos);
}

// Fields left out of the file take their defaults, and program_to_json then writes those defaults.
// The order of members in a file object does not matter; to_string always shows the declared field
// order.
TEST(ProgramFile, MissingDefaultsAreFilledAndWrittenBack) {
    auto program = msdk::program_from_json(
        R"([{"angles": {}, "type": "MoveJoint"}, {"x": 1, "y": 2, "z": 3, "type": "MovePTP"},
            {"type": "MoveLine", "z": 3, "y": 2, "x": 1}])");
    ASSERT_EQ(program.size(), 3u);
    EXPECT_EQ(msdk::to_string(program[0]), "MoveJoint(angles={}, blend=False)");
    EXPECT_EQ(msdk::to_string(program[1]), "MovePTP(x=1, y=2, z=3, phi=180.0)");
    EXPECT_EQ(msdk::to_string(program[2]), "MoveLine(x=1, y=2, z=3, phi=180.0, step=0.4)");
    EXPECT_NE(msdk::program_to_json(program).find("\"blend\": false"), std::string::npos);
    EXPECT_NE(msdk::program_to_json(program).find("\"step\": 0.4"), std::string::npos);
}

// Joint keys are texts read as integers, in the order they first appear. A leading +, a leading -
// and surrounding spaces, tabs or line feeds are accepted. "01" names the same joint as "1", so it
// replaces that joint's value but keeps its place. An exactly repeated key keeps its last value.
TEST(ProgramFile, JointKeysSetTheOrderAndAcceptSignsAndBlanks) {
    struct Case {
        const char* angles;
        const char* text;
    };
    const Case cases[] = {
        {R"({"4": 1, "0": 2, "2": 3})", "{4: 1, 0: 2, 2: 3}"},
        {R"({"7": 1, "-1": 2})", "{7: 1, -1: 2}"},
        {R"({"+1": 1, " 2 ": 2, "\t-3\n": 3})", "{1: 1, 2: 2, -3: 3}"},
        {R"({"1": 10, "0": 5, "01": 11})", "{1: 11, 0: 5}"},
        {R"({"3": 1, "3": 2})", "{3: 2}"},
    };
    for (const auto& c : cases) {
        auto program =
            msdk::program_from_json(std::string(R"([{"type": "MoveJoint", "angles": )") + c.angles + "}]");
        EXPECT_EQ(msdk::to_string(program[0]), std::string("MoveJoint(angles=") + c.text + ", blend=False)")
            << c.angles;
    }
}

TEST(ProgramFile, ManyJointKeysMergeLikeFewOnes) {
    std::string angles;
    // Keys 0 to 19 each appear twice, and the second time carries the value i + 20. The added
    // "007" key then names joint 7 again.
    for (int i = 0; i < 40; ++i) angles += "\"" + std::to_string(i % 20) + "\": " + std::to_string(i) + ", ";
    angles += "\"007\": 1.5";
    auto program = msdk::program_from_json(R"([{"type": "MoveJoint", "angles": {)" + angles + "}}]");
    const auto& joints = as_move_joint(program[0]).angles;
    // Every key merges with its first appearance, so there are 20 joints in order 0 to 19. Each
    // holds its later value, except joint 7, which takes 1.5 from "007".
    ASSERT_EQ(joints.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(joints[static_cast<std::size_t>(i)].first, i);
        EXPECT_EQ(joints[static_cast<std::size_t>(i)].second, Number(i == 7 ? 1.5 : i + 20.0));
    }
}

// A repeated object key keeps the place of its first appearance and the value of its last. A later
// "type" of Wait hides an earlier "Jump", and a later angles map replaces the whole earlier one.
// An earlier value that is overwritten is never checked, so the bad joint key "x" and the nested
// array under "0" cause no error. Exact duplicates within the joint text merge before "1" and "01"
// are read as the same number.
TEST(ProgramFile, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
    std::string many_seconds = R"({"type": "Wait")";
    for (int i = 0; i < 20; ++i) many_seconds += R"(, "seconds": )" + std::to_string(i);
    const std::pair<std::string, const char*> cases[] = {
        {R"({"type": "Wait", "seconds": 1, "seconds": 2.0})", "Wait(seconds=2.0)"},
        {R"({"type": "Jump", "seconds": 1, "type": "Wait"})", "Wait(seconds=1)"},
        {R"({"angles": {"0": 1}, "type": "MoveJoint", "angles": {"1": 2}})",
         "MoveJoint(angles={1: 2}, blend=False)"},
        {R"({"angles": {"x": 1}, "angles": {}, "type": "MoveJoint"})", "MoveJoint(angles={}, blend=False)"},
        // The repeated text is merged before the joints: "1" keeps its place and takes 12, then
        // "01" comes later and gives 11.
        {R"({"type": "MoveJoint", "angles": {"1": 10, "01": 11, "1": 12}})",
         "MoveJoint(angles={1: 11}, blend=False)"},
        {R"({"type": "MoveJoint", "angles": {"2": 1, "0": [{"0": "x"}], "0": 5}})",
         "MoveJoint(angles={2: 1, 0: 5}, blend=False)"},
        {many_seconds + "}", "Wait(seconds=19)"},
    };
    for (const auto& [element, text] : cases) {
        SCOPED_TRACE(element);
        // Each element is wrapped in an array, so it is read as a one-step program.
        const auto program = msdk::program_from_json("[" + element + "]");
        ASSERT_EQ(program.size(), 1u);
        EXPECT_EQ(msdk::to_string(program[0]), text);
    }
}

// The desk's own files take the quick way; a text near the edges of its plain form either is
// left to the exact reading or gives the exact reading's steps.
TEST(ProgramFile, QuickReadingGivesWhatTheExactReadingGives) {
    // These are the values the SDK itself writes, including an integer phi near the int64 limit
    // and a negative zero. The quick reader must accept the text that program_to_json makes from
    // them, so the SDK's own files never fall back to the exact reader.
    const msdk::Program written{msdk::MoveJoint{{{0, 90}, {1, -45.5}, {12, 1e-05}}, true},
                                msdk::MovePTP{130, 0.25, -0.0, 1e16},
                                msdk::MoveLine{120.5, -10, 80, std::int64_t{-9'000'000'000'000'000'000}, 0.4},
                                msdk::Gripper{30}, msdk::Wait{0.5}};
    msdk::Program desk_file;
    ASSERT_TRUE(msdk::detail::quick_program_from_json(msdk::program_to_json(written), desk_file));
    ASSERT_EQ(desk_file.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(msdk::to_string(desk_file[i]), msdk::to_string(written[i]));

    // Each text sits near the edge of what the quick reader handles: repeated keys, joint keys
    // with signs or blanks, number forms, wrong kinds, escapes, non-ASCII text, trailing data and
    // a byte-order mark. The quick reader may decline any of them, but it must never give steps
    // the exact reader would not give.
    const char* const texts[] = {
        R"([])",
        " [ ] \n",
        R"([{"type": "Wait", "seconds": 1, "seconds": 2}])",
        R"([{"type": "MoveJoint", "angles": {"1": 10, "01": 11, "1": 12}}])",
        R"([{"type": "MoveJoint", "angles": {" +1 ": 10, "2": 1E2, "3": -0, "4": 0.5e-3}}])",
        R"([{"type": "MoveJoint", "angles": {"1": 10}, "angles": {"2": 20}}])",
        R"([{"type": "MoveJoint", "angles": {"x": 10}}])",
        R"([{"type": "MoveJoint", "angles": {"1": true}}])",
        R"([{"type": "MoveJoint", "angles": {"1": 1}, "blend": 1}])",
        R"([{"type": "Wait", "seconds": 12345678901234567890123}])",
        R"([{"type": "Wait", "seconds": 1234567890123456789}])",
        R"([{"type": "Wait", "seconds": 1e400}])",
        R"([{"type": "Wait", "seconds": 1e-400}])",
        R"([{"type": "Wait", "seconds": NaN}])",
        R"([{"type": "Wait", "seconds": 01}])",
        R"([{"type": "Wait", "seconds": 1.}])",
        R"([{"type": "Wait", "seconds": null}])",
        R"([{"type": "Wait", "seconds": true}])",
        R"([{"type": "Wait", "seconds": "1"}])",
        R"([{"type": "Wait"}])",
        R"([{"type": "Wait", "seconds": 1, "x": 2}])",
        R"([{"type": "Wa\u0069t", "seconds": 1}])",
        R"([{"type": "Wait", "s\u0065conds": 1}])",
        R"([{"type": "Ждать", "seconds": 1}])",
        R"([{"type": "Wait", "seconds": 1}] x)",
        R"([{"type": "Wait", "seconds": 1},])",
        R"([{"type": "Wait", "seconds": 1})",
        "\xEF\xBB\xBF[]",
        R"({"type": "Wait", "seconds": 1})",
    };
    for (const std::string_view text : texts) {
        SCOPED_TRACE(text);
        msdk::Program quick;
        // A false return means the quick reader declined. The text is then left to the exact
        // reader, and this case asserts nothing more.
        if (!msdk::detail::quick_program_from_json(text, quick)) continue;
        msdk::Program exact;
        // The exact reader must not throw on any text the quick reader accepted. So the quick
        // reader must decline every text that should raise an error.
        ASSERT_NO_THROW(msdk::detail::exact_program_from_json(text, exact));
        ASSERT_EQ(quick.size(), exact.size());
        for (std::size_t i = 0; i < exact.size(); ++i)
            EXPECT_EQ(msdk::to_string(quick[i]), msdk::to_string(exact[i]));
    }
}

// Integers of 19 digits, about the limit of 64 signed bits, are longer than the quick reading
// adds up by itself: it takes them all the same and gives what the exact reading gives, an
// integer within the limit and the nearest real beyond it.
TEST(ProgramFile, QuickReadingOfIntegersAtThe64BitLimit) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"9223372036854775807", "Wait(seconds=9223372036854775807)"},
        {"9223372036854775808", "Wait(seconds=9.223372036854776e+18)"},
        {"9999999999999999999", "Wait(seconds=1e+19)"},
        {"-9223372036854775808", "Wait(seconds=-9223372036854775808)"},
        {"-9223372036854775809", "Wait(seconds=-9.223372036854776e+18)"},
        {"1000000000000000000", "Wait(seconds=1000000000000000000)"},
    };
    for (const auto& [number, step] : cases) {
        SCOPED_TRACE(number);
        const std::string text = R"([{"type": "Wait", "seconds": )" + std::string(number) + "}]";
        msdk::Program quick, exact;
        // Unlike the edge texts above, the quick reader must accept every one of these numbers,
        // not decline them.
        ASSERT_TRUE(msdk::detail::quick_program_from_json(text, quick));
        msdk::detail::exact_program_from_json(text, exact);
        ASSERT_EQ(quick.size(), 1u);
        ASSERT_EQ(exact.size(), 1u);
        EXPECT_EQ(msdk::to_string(exact[0]), step);
        EXPECT_EQ(msdk::to_string(quick[0]), step);
    }
}

// The unknown "type" text is reported as the missing key. what() wraps it in single quotes and
// keeps its UTF-8 bytes without escaping them.
TEST(ProgramFile, NonAsciiTextStaysUnescapedInErrors) {
    try {
        msdk::program_from_json(R"([{"type": "Ждать"}])");
        FAIL();
    } catch (const msdk::MissingKeyError& e) {
        EXPECT_EQ(e.key(), "Ждать");
        EXPECT_STREQ(e.what(), "'Ждать'");
    }
}

namespace {

// Which of the four library exceptions read_error caught.
enum class ErrorKind { Parse, Key, Type, Value };

struct ErrorCase {
    const char* name;
    std::string text;
    ErrorKind kind;
    // For Key cases this is the bare key; for the other kinds it is what().
    std::string message;
};

// Reads `text` and reports what it threw.
std::pair<ErrorKind, std::string> read_error(const std::string& text) {
    try {
        msdk::program_from_json(text);
    } catch (const msdk::JsonParseError& e) {
        return {ErrorKind::Parse, e.what()};
    } catch (const msdk::MissingKeyError& e) {
        // The bare key is returned here, not what(), which would add quotes.
        return {ErrorKind::Key, e.key()};
    } catch (const msdk::StepTypeError& e) {
        return {ErrorKind::Type, e.what()};
    } catch (const msdk::StepValueError& e) {
        return {ErrorKind::Value, e.what()};
    }
    // ADD_FAILURE rather than FAIL, because FAIL may only be used in a function returning void.
    ADD_FAILURE() << "read without error";
    return {};
}

// Builds a one-element program text from the members of its single object.
std::string step(const std::string& members) { return "[{" + members + "}]"; }

}  // namespace

// Each case fixes the exception kind and its exact message. Parse messages give a description,
// then a line and column counted from 1 and a char offset counted from 0. A byte-order mark is
// refused. The text is built with length 6, so it keeps the NUL byte, and everything from the NUL
// on counts as extra data. A "type" that is not a known name is a Key error carrying its text: a
// number gives "5" and null gives "None". An array "type" is a Type error.
TEST(ProgramFile, RefusesWhatIsNoProgram) {
    // Missing fields are counted and listed with "and" or ", and", and the first unknown key by
    // first appearance is reported. Joint keys must be whole integers that fit the joint range.
    // Every parse fault, even one after the failing step and even nesting deeper than 512, is
    // reported before any step error. So the whole text is parsed before the first failing step is
    // turned into an error.
    const ErrorCase cases[] = {
        {"not json", "[{\"type\": \"Wait\",\n  seconds: 1}]", ErrorKind::Parse,
         "Missing a name for object member.: line 2 column 3 (char 20)"},
        {"byte-order mark", "\xEF\xBB\xBF[]", ErrorKind::Parse,
         "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
        {"data after a NUL byte", std::string("[]\0[{}]", 6), ErrorKind::Parse,
         "Extra data: line 1 column 3 (char 2)"},
        // Only NaN, Infinity and -Infinity are numbers among the words.
        {"Inf", R"([{"type": "Wait", "seconds": Inf}])", ErrorKind::Parse,
         "Invalid value.: line 1 column 33 (char 32)"},
        {"-Inf", R"([{"type": "Wait", "seconds": -Inf}])", ErrorKind::Parse,
         "Invalid value.: line 1 column 34 (char 33)"},
        {"-NaN", R"([{"type": "Wait", "seconds": -NaN}])", ErrorKind::Parse,
         "Invalid value.: line 1 column 31 (char 30)"},
        {"no type", step(R"("seconds": 1)"), ErrorKind::Key, "type"},
        {"unknown type", step(R"("type": "Jump")"), ErrorKind::Key, "Jump"},
        {"type in other case", step(R"("type": "wait", "seconds": 1)"), ErrorKind::Key, "wait"},
        {"type a number", step(R"("type": 5)"), ErrorKind::Key, "5"},
        {"type null", step(R"("type": null)"), ErrorKind::Key, "None"},
        {"type an array", step(R"("type": ["Wait"])"), ErrorKind::Type, "unhashable type: 'list'"},
        {"no angles", step(R"("type": "MoveJoint", "blend": true, "q": 1)"), ErrorKind::Key, "angles"},
        {"angles an array", step(R"("type": "MoveJoint", "angles": [90])"), ErrorKind::Type,
         "MoveJoint() argument 'angles' must be a dict, not 'list'"},
        {"fraction joint key", step(R"("type": "MoveJoint", "angles": {"0": 1, "1.0": 90})"),
         ErrorKind::Value, "invalid literal for int() with base 10: '1.0'"},
        {"empty joint key", step(R"("type": "MoveJoint", "angles": {"": 90})"), ErrorKind::Value,
         "invalid literal for int() with base 10: ''"},
        {"sign alone", step(R"("type": "MoveJoint", "angles": {" - ": 90})"), ErrorKind::Value,
         "invalid literal for int() with base 10: ' - '"},
        {"two signs", step(R"("type": "MoveJoint", "angles": {"+-1": 90})"), ErrorKind::Value,
         "invalid literal for int() with base 10: '+-1'"},
        {"quote in key", step(R"("type": "MoveJoint", "angles": {"it's": 90})"), ErrorKind::Value,
         "invalid literal for int() with base 10: \"it's\""},
        {"lone surrogate joint key", step(R"("type": "MoveJoint", "angles": {"\udc00": 90})"),
         ErrorKind::Value, "invalid literal for int() with base 10: '\\udc00'"},
        {"huge joint key", step(R"("type": "MoveJoint", "angles": {"99999999999": 90})"), ErrorKind::Value,
         "joint index out of range: '99999999999'"},
        {"one field missing", step(R"("type": "MovePTP", "x": 1, "y": 2)"), ErrorKind::Type,
         "MovePTP() missing 1 required positional argument: 'z'"},
        {"two fields missing", step(R"("type": "MoveLine", "y": 2)"), ErrorKind::Type,
         "MoveLine() missing 2 required positional arguments: 'x' and 'z'"},
        {"three fields missing", step(R"("type": "MovePTP", "phi": 2)"), ErrorKind::Type,
         "MovePTP() missing 3 required positional arguments: 'x', 'y', and 'z'"},
        {"unknown field", step(R"("type": "MovePTP", "x": 1, "y": 2, "q": 3)"), ErrorKind::Type,
         "MovePTP() got an unexpected keyword argument 'q'"},
        {"unknown field of MoveJoint", step(R"("angles": {}, "type": "MoveJoint", "Blend": true)"),
         ErrorKind::Type, "MoveJoint() got an unexpected keyword argument 'Blend'"},
        {"text for a number", step(R"("type": "MovePTP", "x": "1", "y": 2, "z": 3)"), ErrorKind::Type,
         "MovePTP() argument 'x' must be a number, not 'str'"},
        {"null for a number", step(R"("type": "Wait", "seconds": null)"), ErrorKind::Type,
         "Wait() argument 'seconds' must be a number, not 'NoneType'"},
        {"array for a number", step(R"("type": "Gripper", "angle": [60])"), ErrorKind::Type,
         "Gripper() argument 'angle' must be a number, not 'list'"},
        {"object for a number", step(R"("type": "MoveLine", "x": 1, "y": 2, "z": 3, "step": {})"),
         ErrorKind::Type, "MoveLine() argument 'step' must be a number, not 'dict'"},
        {"truth value for a number", step(R"("type": "Wait", "seconds": true)"), ErrorKind::Type,
         "Wait() argument 'seconds' must be a number, not 'bool'"},
        {"number for blend", step(R"("type": "MoveJoint", "angles": {}, "blend": 1)"), ErrorKind::Type,
         "MoveJoint() argument 'blend' must be a bool, not 'int'"},
        {"text for an angle", step(R"("type": "MoveJoint", "angles": {"0": 90, "1": "90"})"), ErrorKind::Type,
         "MoveJoint() argument 'angles' must map joints to numbers, not 'str' (joint 1)"},
        {"top level an object", R"({"type": "Wait", "seconds": 1})", ErrorKind::Type,
         "a program file must hold a JSON array of steps, not 'dict'"},
        {"top level a number", "1.5", ErrorKind::Type,
         "a program file must hold a JSON array of steps, not 'float'"},
        {"element an array", R"([{"type": "Wait", "seconds": 1}, [1, 2]])", ErrorKind::Type,
         "program step 2 must be a JSON object, not 'list'"},
        {"element null", "[null]", ErrorKind::Type, "program step 1 must be a JSON object, not 'NoneType'"},
        {"failure after good steps", R"([{"type": "Wait", "seconds": 1}, {"type": "Wait"}])", ErrorKind::Type,
         "Wait() missing 1 required positional argument: 'seconds'"},
        {"unknown key first placed",
         step(R"("q": 1, "angles": 2, "type": "MovePTP", "x": 1, "y": 2, "z": 3, "angles": 4, "q": 5)"),
         ErrorKind::Type, "MovePTP() got an unexpected keyword argument 'q'"},
        {"unknown key placed by its first",
         step(R"("angles": 2, "type": "MovePTP", "x": 1, "y": 2, "z": 3, "q": 4, "angles": 5)"),
         ErrorKind::Type, "MovePTP() got an unexpected keyword argument 'angles'"},
        {"the first failing step", R"([{"type": "Wait", "seconds": []}, 5, {"type": "Jump"}])",
         ErrorKind::Type, "Wait() argument 'seconds' must be a number, not 'list'"},
        // Later faults of the text come before the failure of an earlier step.
        {"a text fault after a failing step", R"([{"type": "Jump"}, 1.])", ErrorKind::Parse,
         "Miss fraction part in number.: line 1 column 22 (char 21)"},
        {"data after a failing step", R"([{"type": "Jump"}] [])", ErrorKind::Parse,
         "Extra data: line 1 column 20 (char 19)"},
        {"nesting too deep after a failing step",
         R"([{"type": "Jump"}, )" + std::string(600, '[') + std::string(600, ']') + "]", ErrorKind::Parse,
         "Nesting deeper than 512 levels: line 1 column 1 (char 0)"},
        {"not an array, nesting too deep", R"({"a": )" + std::string(600, '[') + std::string(600, ']') + "}",
         ErrorKind::Parse, "Nesting deeper than 512 levels: line 1 column 1 (char 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A structured binding splits the caught kind from its message so that both can be
        // compared.
        auto [kind, message] = read_error(c.text);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(message, c.message);
    }
}

TEST(ProgramFile, MissingKeyErrorShowsTheKeyQuoted) {
    try {
        msdk::program_from_json(step(R"("seconds": 1)"));
        FAIL();
    } catch (const msdk::MissingKeyError& e) {
        // Unlike e.key(), what() wraps the key in single quotes.
        EXPECT_STREQ(e.what(), "'type'");
    }
}

// step_from_dict accepts std::int64_t joint keys beside text ones, and "01" merges with 1, its
// later value winning. A joint key of 1 << 40 is out of range and raises StepValueError. A field
// name that is not text, or a value of OtherKind, raises StepTypeError.
TEST(StepDict, RefusesWhatAFileCannotHold) {
    // Joint keys from a script may be integers; field names must be texts.
    auto joint = msdk::step_from_dict({{"type", std::string("MoveJoint")},
                                       {"angles", Dict{{std::int64_t{1}, Number(5)}, {"01", Number(6)}}}});
    EXPECT_EQ(msdk::to_string(joint), "MoveJoint(angles={1: 6}, blend=False)");
    EXPECT_THROW(msdk::step_from_dict({{"type", std::string("MoveJoint")},
                                       {"angles", Dict{{std::int64_t{1} << 40, Number(5)}}}}),
                 msdk::StepValueError);
    EXPECT_THROW(msdk::step_from_dict({{"type", std::string("Wait")}, {std::int64_t{1}, Number(5)}}),
                 msdk::StepTypeError);
    EXPECT_THROW(msdk::step_from_dict({{"type", std::string("Wait")}, {"seconds", msdk::OtherKind{"tuple"}}}),
                 msdk::StepTypeError);
}

// Joints are numbered from 0 in list order, each angle keeps its number kind, and blend is false.
// An empty list gives an empty map.
TEST(CurrentPose, MapsPositionsToJoints) {
    std::vector<Number> angles{10, 20.5, 30};
    auto step = msdk::current_pose_as_step(angles);
    EXPECT_EQ(msdk::to_string(step), "MoveJoint(angles={0: 10, 1: 20.5, 2: 30}, blend=False)");
    EXPECT_EQ(msdk::to_string(msdk::current_pose_as_step({})), "MoveJoint(angles={}, blend=False)");
}
