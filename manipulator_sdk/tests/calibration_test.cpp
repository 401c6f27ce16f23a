/*
 * Tests the calibration tables that the kinematics conversions read: a free-standing Calibration
 * value, and the one process-wide calibration loaded from a JSON file. Through the fixture, each
 * test rewrites `calibration.json` and reloads it, then reads the result back through the global
 * accessors or through the printed warning. A file that cannot be used in full gives one warning
 * line and leaves every table built in. The first load is tested in child processes, since only a
 * fresh process has not yet loaded. save_calibration merges new zero angles into the loaded table
 * and rewrites only `joint_zero_deg`, keeping the file's other members, their order and how their
 * numbers are written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "calibration_fixture.h"
#include "manipulator_sdk/json_error.h"
#include "manipulator_sdk/kinematics.h"

namespace msdk = manipulator_sdk;
namespace kin = manipulator_sdk::kinematics;
using msdk::Number;
using msdk::testing_support::messages_of;
using msdk::testing_support::read_text;
using msdk::testing_support::TempDir;
using msdk::testing_support::write_text;

namespace {

using CalibrationLoad = msdk::testing_support::CalibrationTest;
using CalibrationSave = msdk::testing_support::CalibrationTest;

// The fixed end of every load warning, after the reason and its closing parenthesis; checking it
// lets a case whose reason is left open still confirm the whole shape of the line.
const std::string WARNING_TAIL =
    "), использую неоткалиброванные значения по умолчанию — перемещения будут физически неточными и сильно "
    "ограничены по диапазону!\n";

// For path `/t/a.json` and reason `x` this gives the head with the path, then ` (x`, then
// WARNING_TAIL, which closes the parenthesis and ends the line with its single line feed.
std::string warning_for(const std::string& path, const std::string& reason) {
    return "kinematics: не удалось прочитать " + path + " (" + reason + WARNING_TAIL;
}

// All three tables, the signs and the link lengths as built in, with their kinds: whole-number
// bounds, real zero angles and lengths.
void expect_built_in(const kin::JointTable<Number>& zero_deg, const kin::JointTable<int>& signs,
                     const kin::JointTable<kin::SafeRange>& safe_ranges,
                     const std::array<Number, 4>& lengths) {
    // Number keeps whether a value was whole or real, so equality alone does not show the kind;
    // the built-in zero angles are the reals 90.0, which the next line checks.
    EXPECT_EQ(zero_deg, (kin::JointTable<Number>{{0, 90.0}, {1, 90.0}, {2, 90.0}, {3, 90.0}}));
    for (const auto& [joint, zero] : zero_deg) EXPECT_FALSE(zero.is_integer()) << joint;
    EXPECT_EQ(signs, (kin::JointTable<int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    // Joint 0 has the full span 0..180 and joints 1 to 3 the narrow 80..100, each bound a whole
    // number.
    EXPECT_EQ(safe_ranges, (kin::JointTable<kin::SafeRange>{
                               {0, {0, 180}}, {1, {80, 100}}, {2, {80, 100}}, {3, {80, 100}}}));
    for (const auto& [joint, range] : safe_ranges)
        EXPECT_TRUE(range.first.is_integer() && range.second.is_integer()) << joint;
    // Compared exactly as doubles, because the built-in reals come from these same literals.
    const double built_in[] = {1.8, 2.6, 1.9, 1.3};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lengths[i].as_double(), built_in[i]);
        EXPECT_FALSE(lengths[i].is_integer());
    }
}

// The loaded calibration as built in.
void expect_built_in() {
    // Reads the process-wide tables through their accessors, so it shows whatever the last load
    // left there.
    expect_built_in(kin::JOINT_ZERO_DEG(), kin::JOINT_SIGN(), kin::JOINT_SAFE_RANGE(),
                    {kin::L0_BASE(), kin::L1(), kin::L2(), kin::L3()});
}

}  // namespace

// A default-constructed Calibration holds the built-in tables whatever file has been loaded.
TEST(CalibrationValue, StartsAsTheBuiltInCalibration) {
    const kin::Calibration cal;
    const kin::LinkLengths& links = cal.link_lengths();
    expect_built_in(cal.zero_deg(), cal.signs(), cal.safe_ranges(),
                    {links.l0_base, links.l1_shoulder_elbow, links.l2_elbow_wrist, links.l3_wrist_tip});
    // Joint 4 is not in the table, yet it gets 0..180 with whole-number bounds: unlisted joints
    // fall back to that span.
    EXPECT_EQ(cal.safe_range(4), kin::SafeRange(0, 180));
    EXPECT_TRUE(cal.safe_range(4).first.is_integer());
}

TEST(CalibrationValue, MergedZeroAnglesKeepTheirPlacesAndNewOnesGoLast) {
    kin::Calibration cal;
    // Joint 1 is changed where it stands and keeps the whole-number kind of 87, while joint 5 is
    // new and is added after joint 3; the index 1 below is the second entry of the table, which is
    // joint 1 here.
    cal.merge_zero_deg({{5, 91.5}, {1, 87}});
    EXPECT_EQ(cal.zero_deg(), (kin::JointTable<Number>{{0, 90.0}, {1, 87}, {2, 90.0}, {3, 90.0}, {5, 91.5}}));
    EXPECT_TRUE(cal.zero_deg()[1].second.is_integer());
    // The conversions take the change at once.
    EXPECT_EQ(kin::joint_angles_to_servo(cal, 0, 0, 0, 0)[1], std::make_pair(1, 87));
}

// An empty print means the load accepted the file; the same tables are then built by hand, so that
// each conversion without a calibration can be compared with its overload that takes one.
TEST_F(CalibrationLoad, ConversionsWithoutACalibrationUseTheLoadedOne) {
    EXPECT_EQ(
        load(
            R"({"link_lengths": {"l0_base": 2, "l1_shoulder_elbow": 3, "l2_elbow_wrist": 1, "l3_wrist_tip": 1},
                       "joint_zero_deg": {"0": 80, "1": 95, "2": 90, "3": 100},
                       "joint_safe_range_deg": {"1": [85, 99]}})"),
        "");
    kin::Calibration cal;
    cal.set_link_lengths({2, 3, 1, 1});
    cal.set_zero_deg({{0, 80.0}, {1, 95.0}, {2, 90.0}, {3, 100.0}});
    cal.set_safe_ranges({{1, {85.0, 99.0}}});

    const kin::Calibration& loaded = kin::loaded_calibration();
    // Equal addresses show that the accessor gives a reference into the loaded calibration, not a
    // copy of it.
    EXPECT_EQ(&loaded.zero_deg(), &kin::JOINT_ZERO_DEG());
    EXPECT_EQ(loaded.zero_deg(), cal.zero_deg());
    EXPECT_EQ(loaded.safe_ranges(), cal.safe_ranges());
    EXPECT_EQ(kin::L0_BASE(), Number(2));
    EXPECT_EQ(kin::safe_range(1), cal.safe_range(1));

    const kin::Pose pose = kin::forward_kinematics(10, 20, 30, 40);
    const kin::Pose expected = kin::forward_kinematics(cal, 10, 20, 30, 40);
    EXPECT_EQ(std::make_tuple(pose.x, pose.y, pose.z, pose.phi),
              std::make_tuple(expected.x, expected.y, expected.z, expected.phi));
    EXPECT_EQ(kin::inverse_kinematics(pose.x, pose.y, pose.z, pose.phi, false),
              kin::inverse_kinematics(cal, pose.x, pose.y, pose.z, pose.phi, false));
    // The printed clamp warnings are compared too, so both paths warn in the same way.
    kin::JointTable<int> servo, expected_servo;
    EXPECT_EQ(messages_of([&] { servo = kin::joint_angles_to_servo(5, 20, -5, 0); }),
              messages_of([&] { expected_servo = kin::joint_angles_to_servo(cal, 5, 20, -5, 0); }));
    EXPECT_EQ(servo, expected_servo);
    // As the numbers show: joint 0 is 80+5=85; joint 1 is 95+20=115, clamped to the loaded bound
    // 99; joint 2 is 90−5=85; joint 3 is 100+0=100, all signs being 1.
    EXPECT_EQ(servo, (kin::JointTable<int>{{0, 85}, {1, 99}, {2, 85}, {3, 100}}));
    EXPECT_EQ(kin::servo_to_joint_angles(std::vector<Number>{90, 90, 90, 90}),
              kin::servo_to_joint_angles(cal, std::vector<Number>{90, 90, 90, 90}));
    // 120 is above the loaded 85..99 of joint 1, so it is clamped to 99.
    EXPECT_EQ(kin::clamp_to_safe_range(1, 120).servo, 99);
}

TEST_F(CalibrationLoad, MissingFileWarnsOnceAndUsesTheBuiltInTables) {
    // A changed joint 0 is loaded first, so that the fall back to the built-in tables after the
    // failed load can be seen.
    load(R"({"joint_zero_deg": {"0": 80}})");
    const std::string missing = m_dir.file("missing.json");
    EXPECT_EQ(messages_of([&] { kin::detail::reload_calibration(missing); }),
              warning_for(missing, missing + ": No such file or directory"));
    // The path of the failed load is still recorded as the calibration path.
    EXPECT_EQ(kin::calibration_path(), missing);
    expect_built_in();
}

// Every case checks the head with the path, the tail, a single line feed and, where given, the
// exact reason; then it checks that every table is built in, not only the one that was wrong.
TEST_F(CalibrationLoad, MisshapenFileWarnsAndUsesAllBuiltInTables) {
    // Each text but the last two holds a well-formed table too, which must not take effect.
    const std::string good_zero = R"("joint_zero_deg": {"0": 80, "1": 85})";
    const std::string good_links =
        R"("link_lengths": {"l0_base": 10, "l1_shoulder_elbow": 20, "l2_elbow_wrist": 30, "l3_wrist_tip": 40})";
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // empty: any reason will do
    };
    // The reasons name the member and the joint key as the file wrote them, so a maintainer can
    // find the faulty entry.
    const Case cases[] = {
        {"link lengths without the tip",
         "{" + good_zero +
             R"(, "link_lengths": {"l0_base": 1, "l1_shoulder_elbow": 2, "l2_elbow_wrist": 3}})",
         "link_lengths has no member 'l3_wrist_tip'"},
        {"link length that is not a number",
         "{" + good_zero +
             R"(, "link_lengths": {"l0_base": "1", "l1_shoulder_elbow": 2, "l2_elbow_wrist": 3, "l3_wrist_tip": 4}})",
         "link_lengths member 'l0_base' is not a number"},
        {"link lengths not an object", "{" + good_zero + R"(, "link_lengths": [1, 2, 3, 4]})",
         "link_lengths is not a JSON object"},
        {"safe range of one number", "{" + good_zero + R"(, "joint_safe_range_deg": {"1": [80]}})",
         "joint_safe_range_deg['1'] is not a pair"},
        {"safe range of three numbers",
         "{" + good_links + R"(, "joint_safe_range_deg": {"1": [80, 90, 100]}})", ""},
        {"bound that is not a number", "{" + good_zero + R"(, "joint_safe_range_deg": {"1": [80, "high"]}})",
         "joint_safe_range_deg['1'][1] is neither a number nor a text holding one"},
        {"bound NaN", "{" + good_zero + R"(, "joint_safe_range_deg": {"1": [NaN, 100]}})",
         "joint_safe_range_deg['1'][0] is NaN"},
        {"bound text nan", "{" + good_zero + R"(, "joint_safe_range_deg": {"1": [80, " NaN "]}})",
         "joint_safe_range_deg['1'][1] is NaN"},
        {"link length NaN",
         "{" + good_zero +
             R"(, "link_lengths": {"l0_base": 1, "l1_shoulder_elbow": NaN, "l2_elbow_wrist": 3, "l3_wrist_tip": 4}})",
         "link_lengths member 'l1_shoulder_elbow' is not a finite number"},
        {"link length infinite",
         "{" + good_zero +
             R"(, "link_lengths": {"l0_base": 1, "l1_shoulder_elbow": 2, "l2_elbow_wrist": 3, "l3_wrist_tip": -Infinity}})",
         "link_lengths member 'l3_wrist_tip' is not a finite number"},
        {"link length beyond the doubles' range",
         "{" + good_zero +
             R"(, "link_lengths": {"l0_base": 1, "l1_shoulder_elbow": 1e309, "l2_elbow_wrist": 3, "l3_wrist_tip": 4}})",
         "link_lengths member 'l1_shoulder_elbow' is not a finite number"},
        {"zero angle NaN", "{" + good_links + R"(, "joint_zero_deg": {"0": 90, "1": NaN}})",
         "joint_zero_deg['1'] is NaN"},
        {"zero angle text nan", "{" + good_links + R"(, "joint_zero_deg": {"0": "nan"}})",
         "joint_zero_deg['0'] is NaN"},
        {"safe ranges not an object", "{" + good_zero + R"(, "joint_safe_range_deg": [[0, 180]]})", ""},
        {"joint key a", "{" + good_links + R"(, "joint_zero_deg": {"0": 90, "a": 90}})",
         "joint key 'a' is not a whole number"},
        {"joint key with a fraction", "{" + good_links + R"(, "joint_zero_deg": {"1.0": 90}})", ""},
        // Texts of the file are quoted as scripts print them, so that the warning stays one line.
        {"joint key with a line feed", R"({"joint_zero_deg": {"a\nb": 90}})",
         R"(joint key 'a\nb' is not a whole number)"},
        {"safe range named with a line end", R"({"joint_safe_range_deg": {"1\r\n": [80]}})",
         R"(joint_safe_range_deg['1\r\n'] is not a pair)"},
        {"joint key with a quote", R"({"joint_zero_deg": {"it's": 90}})",
         R"(joint key "it's" is not a whole number)"},
        {"zero angle null", "{" + good_links + R"(, "joint_zero_deg": {"0": null}})", ""},
        {"zero angle true", "{" + good_links + R"(, "joint_zero_deg": {"0": true}})", ""},
        {"zero angle text without a number", "{" + good_links + R"(, "joint_zero_deg": {"0": "90 deg"}})",
         ""},
        {"zero angles null", "{" + good_links + R"(, "joint_zero_deg": null})", ""},
        {"not JSON", "{" + good_zero + ",", ""},
        {"top-level array", "[" + good_zero.substr(good_zero.find('{')) + "]",
         "the top level is not a JSON object"},
        {"byte-order mark", "\xEF\xBB\xBF{}", ""},
        {"not UTF-8", "{\"comment\": \"\xFF\"}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading "{}" first puts the built-in tables back, so no case depends on the one before
        // it.
        load("{}");
        const std::string printed = load(c.text);
        const std::string head = "kinematics: не удалось прочитать " + m_path + " (";
        EXPECT_EQ(printed.substr(0, head.size()), head) << printed;
        EXPECT_TRUE(printed.ends_with(WARNING_TAIL)) << printed;
        // Exactly one line feed: the warning stays on a single line, which is why keys holding a
        // line feed or a CR LF are quoted with escapes.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
        if (!c.reason.empty()) {
            EXPECT_EQ(printed, warning_for(m_path, c.reason));
        }
        expect_built_in();
    }
}

TEST_F(CalibrationLoad, NotJsonNamesLineAndColumn) {
    // The trailing comma stands on the second line of the text, so the reason must point there.
    EXPECT_NE(load("{\n  \"joint_zero_deg\": {\"0\": 90,}\n}").find(": line 2 column "), std::string::npos);
}

TEST_F(CalibrationLoad, WellFormedFilesPrintNothing) {
    // Unknown members such as "comment" are ignored, and the whole number 85 is loaded as a real.
    EXPECT_EQ(load(R"({"comment": "x", "joint_zero_deg": {"0": 85}, "joint_safe_range_deg": {}})"), "");
    EXPECT_EQ(kin::JOINT_ZERO_DEG(), (kin::JointTable<Number>{{0, 85.0}}));
    EXPECT_FALSE(kin::JOINT_ZERO_DEG()[0].second.is_integer());
    // An empty safe-range table keeps the built-in ranges, whereas the empty zero table two lines
    // below empties the zero angles.
    EXPECT_EQ(kin::JOINT_SAFE_RANGE().size(), 4u);  // an empty table keeps the built-in ranges

    EXPECT_EQ(load(R"({"joint_zero_deg": {}})"), "");
    EXPECT_TRUE(kin::JOINT_ZERO_DEG().empty());

    // A safe-range table that is not empty replaces the whole table, so joint 1 falls back to
    // 0..180, while the zero angles stay built in.
    EXPECT_EQ(load(R"({"joint_safe_range_deg": {"0": [5, 175]}})"), "");
    EXPECT_EQ(kin::JOINT_SAFE_RANGE(), (kin::JointTable<kin::SafeRange>{{0, {5.0, 175.0}}}));
    EXPECT_FALSE(kin::safe_range(0).first.is_integer());
    EXPECT_EQ(kin::safe_range(1), kin::SafeRange(0, 180));
    EXPECT_EQ(kin::JOINT_ZERO_DEG().size(), 4u);

    // An infinite bound leaves its side of the range open.
    for (const char* text : {R"({"joint_safe_range_deg": {"0": [-Infinity, " inf "]}})",
                             R"({"joint_safe_range_deg": {"0": [-1e309, 1E+400]}})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(load(text), "");
        EXPECT_EQ(kin::safe_range(0).first.as_double(), -std::numeric_limits<double>::infinity());
        EXPECT_EQ(kin::safe_range(0).second.as_double(), std::numeric_limits<double>::infinity());
    }
}

TEST_F(CalibrationLoad, KeysAndTextsAreReadAsNumbers) {
    // Keys are trimmed and may carry a sign ("+0" is joint 0, "-1" is joint −1); texts such as
    // "1e2" and "-INF" are read as numbers, and the entries keep the order of the file.
    EXPECT_EQ(load(R"({"joint_zero_deg": {" 2 ": " 87.5 ", "+0": "1e2", "-1": 90, "3": "-INF"},
                       "joint_safe_range_deg": {"1": ["80", 100], "01": [".5", "99."], "4": [0, 170]}})"),
              "");
    EXPECT_EQ(kin::JOINT_ZERO_DEG(),
              (kin::JointTable<Number>{
                  {2, 87.5}, {0, 100.0}, {-1, 90.0}, {3, -std::numeric_limits<double>::infinity()}}));
    // "01" names joint 1 again: the later value at the first place.
    EXPECT_EQ(kin::JOINT_SAFE_RANGE(),
              (kin::JointTable<kin::SafeRange>{{1, {0.5, 99.0}}, {4, {0.0, 170.0}}}));
    // Even joint 4's bounds, written as 0 and 170, are reals after the load: loaded angles and
    // bounds are reals, unlike link lengths, which keep their kind.
    for (const auto& [joint, range] : kin::JOINT_SAFE_RANGE())
        EXPECT_FALSE(range.first.is_integer() || range.second.is_integer()) << joint;
}

TEST_F(CalibrationLoad, LinkLengthsAreTakenAsTheyStand) {
    // The order of the members does not matter, and members other than the four lengths, here
    // "note" and "other", are ignored.
    EXPECT_EQ(load(R"({"link_lengths": {"l3_wrist_tip": 40.5, "note": "мм", "l0_base": 60,
                                        "l1_shoulder_elbow": 105, "l2_elbow_wrist": 98.25}, "other": [1]})"),
              "");
    EXPECT_EQ(kin::L0_BASE(), Number(60));
    // Unlike loaded angles, a link length written as a whole number stays a whole number.
    EXPECT_TRUE(kin::L0_BASE().is_integer());
    EXPECT_EQ(kin::L1(), Number(105));
    EXPECT_EQ(kin::L2(), Number(98.25));
    EXPECT_EQ(kin::L3(), Number(40.5));
    EXPECT_FALSE(kin::L3().is_integer());
    // The other tables stay built in.
    EXPECT_EQ(kin::JOINT_ZERO_DEG().size(), 4u);
    EXPECT_EQ(kin::JOINT_SAFE_RANGE().size(), 4u);
}

// A first use happens once per process, so each of these runs in a process of its own (the
// "threadsafe" style starts the test program afresh) and reports through its exit code.
namespace {

// Threads that make their first use of the calibration at once.
constexpr int FIRST_USERS = 8;

// The path is chosen before any use, then eight threads make the first use at once; afterwards the
// tables come from the chosen file, and a second choice is refused, returning false and leaving
// the path as it was.
void exit_after_loading_from_chosen_path() {
    TempDir dir;
    const std::string path = dir.file("calibration.json");
    write_text(path, R"({"joint_zero_deg": {"0": 80}})");
    bool ok = kin::set_calibration_path(path);
    std::vector<std::thread> threads;
    threads.reserve(FIRST_USERS);
    for (int i = 0; i < FIRST_USERS; ++i) threads.emplace_back([] { kin::JOINT_SAFE_RANGE(); });
    for (auto& t : threads) t.join();
    ok = ok && kin::JOINT_ZERO_DEG() == kin::JointTable<Number>{{0, 80.0}};
    ok = ok && !kin::set_calibration_path(dir.file("other.json")) && kin::calibration_path() == path;
    std::exit(ok ? 0 : 1);
}

// A missing file and eight concurrent first uses must give exactly one warning line; the print is
// copied to the error stream so that EXPECT_EXIT can match its text.
void exit_after_concurrent_first_uses() {
    TempDir dir;
    kin::set_calibration_path(dir.file("missing.json"));
    const std::string printed = messages_of([] {
        std::vector<std::thread> threads;
        threads.reserve(FIRST_USERS);
        for (int i = 0; i < FIRST_USERS; ++i) threads.emplace_back([] { kin::safe_range(1); });
        for (auto& t : threads) t.join();
    });
    std::cerr << printed;
    std::exit(std::count(printed.begin(), printed.end(), '\n') == 1 ? 0 : 1);
}

// With no path chosen, asking for the path makes the first load; the warning it may print is
// caught so that only the path reaches the error stream.
void exit_after_loading_the_default() {
    std::string path;
    messages_of([&] { path = kin::calibration_path(); });
    std::cerr << path;
    std::exit(path.starts_with("/") && path.ends_with("/manipulator_sdk/calibration.json") ? 0 : 1);
}

}  // namespace

TEST(CalibrationFirstUse, LoadsOnceFromThePathChosenBeforeFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's EXPECTs cannot report to this process, so each child ends with code 0 for
    // success and 1 for failure.
    EXPECT_EXIT(exit_after_loading_from_chosen_path(), ::testing::ExitedWithCode(0), "");
}

TEST(CalibrationFirstUse, ConcurrentFirstUsesWarnOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern shows that the warning was printed at least once; the exit code shows that it
    // was printed only once.
    EXPECT_EXIT(exit_after_concurrent_first_uses(), ::testing::ExitedWithCode(0), "не удалось прочитать");
}

TEST(CalibrationFirstUse, DefaultsToTheSourceTreeFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_after_loading_the_default(), ::testing::ExitedWithCode(0), "calibration.json");
}

TEST_F(CalibrationSave, RewritesOnlyTheZeroAnglesKeepingEverythingElse) {
    // Reals written as 90.0 or 80.0 and whole numbers such as 0 and 180 must keep their form when
    // the file is written again.
    load(R"({"comment": "стенд 3", "link_lengths": {"l0_base": 1.8, "l1_shoulder_elbow": 2.6,
             "l2_elbow_wrist": 1.9, "l3_wrist_tip": 1.3}, "joint_zero_deg": {"0": 90.0, "1": 90.0,
             "2": 90.0, "3": 90.0}, "joint_safe_range_deg": {"0": [0, 180], "1": [80.0, 100]}, "z": []})");
    // Only joint 1 changes; the text below has two-space indentation and keeps every other member,
    // and the order of all members.
    kin::save_calibration({{1, 87}});
    EXPECT_EQ(read_text(m_path),
              "{\n"
              "  \"comment\": \"стенд 3\",\n"
              "  \"link_lengths\": {\n"
              "    \"l0_base\": 1.8,\n"
              "    \"l1_shoulder_elbow\": 2.6,\n"
              "    \"l2_elbow_wrist\": 1.9,\n"
              "    \"l3_wrist_tip\": 1.3\n"
              "  },\n"
              "  \"joint_zero_deg\": {\n"
              "    \"0\": 90.0,\n"
              "    \"1\": 87,\n"
              "    \"2\": 90.0,\n"
              "    \"3\": 90.0\n"
              "  },\n"
              "  \"joint_safe_range_deg\": {\n"
              "    \"0\": [\n"
              "      0,\n"
              "      180\n"
              "    ],\n"
              "    \"1\": [\n"
              "      80.0,\n"
              "      100\n"
              "    ]\n"
              "  },\n"
              "  \"z\": []\n"
              "}");
    // The save updates memory as well, so the conversions give 87 for joint 1 at once.
    EXPECT_EQ(kin::joint_angles_to_servo(0, 0, 0, 0)[1], std::make_pair(1, 87));

    // Joints already listed keep their places; new ones follow in the order given.
    kin::save_calibration({{5, 91.5}, {4, 80}, {1, 88}});
    // Joint 1 keeps its place and takes 88, and joints 5 and 4 are added in the order they were
    // given, not sorted.
    EXPECT_EQ(kin::JOINT_ZERO_DEG(),
              (kin::JointTable<Number>{{0, 90.0}, {1, 88}, {2, 90.0}, {3, 90.0}, {5, 91.5}, {4, 80}}));
    EXPECT_TRUE(kin::JOINT_ZERO_DEG()[1].second.is_integer());
    const std::string text = read_text(m_path);
    EXPECT_NE(
        text.find("\"1\": 88,\n    \"2\": 90.0,\n    \"3\": 90.0,\n    \"5\": 91.5,\n    \"4\": 80\n  },\n"
                  "  \"joint_safe_range_deg\""),
        std::string::npos)
        << text;
    // A single entry in the directory: the save leaves no temporary or backup file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 1);
}

TEST_F(CalibrationSave, WritesWhatTheNextLoadReadsBack) {
    // A lone surrogate escape is read as bytes that are not UTF-8; written as they stand they would
    // make the next load refuse the file.
    load(R"({"note": "\udc00 \u0436", "\udfff": 1})");
    kin::save_calibration({{1, 87}});
    // The lone surrogate keeps its escape, while the valid escape is written as its UTF-8
    // character.
    EXPECT_EQ(read_text(m_path),
              "{\n  \"note\": \"\\udc00 ж\",\n  \"\\udfff\": 1,\n  \"joint_zero_deg\": {\n    \"0\": 90.0,\n"
              "    \"1\": 87,\n    \"2\": 90.0,\n    \"3\": 90.0\n  }\n}");
    // The written file loads again without a warning.
    EXPECT_EQ(messages_of([&] { kin::detail::reload_calibration(m_path); }), "");
    EXPECT_EQ(kin::JOINT_ZERO_DEG()[1], std::make_pair(1, Number(87.0)));
}

TEST_F(CalibrationSave, AddsTheZeroAnglesLastWhenTheFileHasNone) {
    // The file has no zero angles, so the whole merged table, built-in joints 1 to 3 included, is
    // added after its last member.
    load(R"({"a": 1})");
    kin::save_calibration({{0, 85}});
    EXPECT_EQ(read_text(m_path),
              "{\n  \"a\": 1,\n  \"joint_zero_deg\": {\n    \"0\": 85,\n    \"1\": 90.0,\n    \"2\": 90.0,\n"
              "    \"3\": 90.0\n  }\n}");
}

TEST_F(CalibrationSave, CreatesAMissingFileWithTheLiveLinkLengths) {
    load(R"({"link_lengths": {"l0_base": 2, "l1_shoulder_elbow": 2.6, "l2_elbow_wrist": 1.9,
             "l3_wrist_tip": 1.3, "note": "мм"}, "joint_safe_range_deg": {"0": [0, 180]}})");
    // The file is removed after the load, so the save must make it from memory: the loaded link
    // lengths with their extra "note", and the zero angles, but no safe ranges.
    std::filesystem::remove(m_path);
    kin::save_calibration({{0, 91}});
    EXPECT_EQ(read_text(m_path),
              "{\n"
              "  \"link_lengths\": {\n"
              "    \"l0_base\": 2,\n"
              "    \"l1_shoulder_elbow\": 2.6,\n"
              "    \"l2_elbow_wrist\": 1.9,\n"
              "    \"l3_wrist_tip\": 1.3,\n"
              "    \"note\": \"мм\"\n"
              "  },\n"
              "  \"joint_zero_deg\": {\n"
              "    \"0\": 91,\n"
              "    \"1\": 90.0,\n"
              "    \"2\": 90.0,\n"
              "    \"3\": 90.0\n"
              "  }\n"
              "}");

    const std::string fresh = m_dir.file("fresh.json");
    // A path with no file falls back to the built-in tables (its warning is caught), and a save
    // with no changes writes the built-in lengths and zero angles.
    messages_of([&] { kin::detail::reload_calibration(fresh); });
    kin::save_calibration({});
    EXPECT_EQ(read_text(fresh),
              "{\n  \"link_lengths\": {\n    \"l0_base\": 1.8,\n    \"l1_shoulder_elbow\": 2.6,\n"
              "    \"l2_elbow_wrist\": 1.9,\n    \"l3_wrist_tip\": 1.3\n  },\n  \"joint_zero_deg\": {\n"
              "    \"0\": 90.0,\n    \"1\": 90.0,\n    \"2\": 90.0,\n    \"3\": 90.0\n  }\n}");
}

TEST_F(CalibrationSave, RefusedFileIsLeftUntouchedWhileMemoryTakesTheNewAngle) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"not JSON", "{\"joint_zero_deg\": {\"0\": 90.0,}}",
         "Missing a name for object member.: line 1 column 31"},
        {"byte-order mark", "\xEF\xBB\xBF{}",
         "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1"},
        {"top-level array", "[1, 2]", ": the top level is not a JSON object"},
        {"not UTF-8", "{\"a\": \"\xFF\"}", "line 1"},
    };
    // For each file that cannot be parsed, the save throws std::invalid_argument with the position
    // or the reason, leaves the text as it was and creates no other file, yet memory takes the new
    // angle for joint 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load("{}");
        write_text(m_path, c.text);
        try {
            kin::save_calibration({{1, 87}});
            ADD_FAILURE() << "saved";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_text(m_path), c.text);
        EXPECT_EQ(kin::JOINT_ZERO_DEG()[1], std::make_pair(1, Number(87)));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 1);
    }
    // A text cut off after "{" is reported as msdk::JsonParseError.
    EXPECT_THROW(
        {
            write_text(m_path, "{");
            kin::save_calibration({});
        },
        msdk::JsonParseError);
}

TEST_F(CalibrationSave, ReadAndWriteFailuresReachTheCaller) {
    std::filesystem::remove(m_path);
    // A directory at the calibration path makes the read fail with std::system_error; the
    // directory stays, and memory still takes 95 for joint 2.
    std::filesystem::create_directory(m_path);  // exists, but cannot be read as a file
    EXPECT_THROW(kin::save_calibration({{2, 95}}), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(m_path));
    EXPECT_EQ(kin::JOINT_ZERO_DEG()[2], std::make_pair(2, Number(95)));

    // The load succeeds, then its directory is removed, so the write of the save fails with
    // std::system_error while memory still takes 70 for joint 3.
    const std::string gone = m_dir.file("gone/calibration.json");
    std::filesystem::create_directory(m_dir.file("gone"));
    write_text(gone, "{}");
    kin::detail::reload_calibration(gone);
    std::filesystem::remove_all(m_dir.file("gone"));
    EXPECT_THROW(kin::save_calibration({{3, 70}}), std::system_error);
    EXPECT_EQ(kin::JOINT_ZERO_DEG()[3], std::make_pair(3, Number(70)));
}
