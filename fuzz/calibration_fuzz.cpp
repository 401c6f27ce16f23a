// The calibration file is edited by hand. Its load never stops the program: it either warns with
// one line and takes the built-in tables, or takes tables that the file gives and that every user
// of the tables (kinematics, the controller's clamp) can work with. A save over a file that
// loaded keeps it loadable, changing only the zero angles.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json_io.h"
#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/messages.h"

namespace msdk = manipulator_sdk;
namespace kin = manipulator_sdk::kinematics;
using msdk::Number;
using msdk::fuzz::require;

namespace {

std::filesystem::path g_dir;
std::string g_path;

constexpr std::string_view WARNING_HEAD = "kinematics: не удалось прочитать ";

// Equal values of the same kind; NaN equals NaN here.
bool same(const Number& a, const Number& b) {
    if (a.is_integer() != b.is_integer()) return false;
    if (std::isnan(a.as_double()) && std::isnan(b.as_double())) return true;
    return a == b && std::signbit(a.as_double()) == std::signbit(b.as_double());
}

template <typename V, typename Same>
bool same_table(const kin::JointTable<V>& a, const kin::JointTable<V>& b, Same&& same_value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || !same_value(a[i].second, b[i].second)) return false;
    return true;
}

bool same_range(const kin::SafeRange& a, const kin::SafeRange& b) {
    return same(a.first, b.first) && same(a.second, b.second);
}

template <typename V>
bool joints_unique(const kin::JointTable<V>& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t k = i + 1; k < table.size(); ++k)
            if (table[i].first == table[k].first) return false;
    return true;
}

// Everything the load sets, copied out.
struct Tables {
    std::vector<Number> lengths;
    kin::JointTable<Number> zero_deg;
    kin::JointTable<kin::SafeRange> safe_range;

    static Tables current() {
        return {{kin::L0_BASE(), kin::L1(), kin::L2(), kin::L3()},
                kin::JOINT_ZERO_DEG(),
                kin::JOINT_SAFE_RANGE()};
    }
};

const Tables BUILT_IN = {{1.8, 2.6, 1.9, 1.3},
                         {{0, 90.0}, {1, 90.0}, {2, 90.0}, {3, 90.0}},
                         {{0, {0, 180}}, {1, {80, 100}}, {2, {80, 100}}, {3, {80, 100}}}};

bool same_lengths(const Tables& a, const Tables& b) {
    for (std::size_t i = 0; i < 4; ++i)
        if (!same(a.lengths[i], b.lengths[i])) return false;
    return true;
}

std::string text_of(const Tables& t) {
    std::string out = "lengths";
    for (const auto& length : t.lengths) out += " " + length.repr();
    out += "\nzero";
    for (const auto& [joint, zero] : t.zero_deg) out += " " + std::to_string(joint) + ":" + zero.repr();
    out += "\nsafe";
    for (const auto& [joint, range] : t.safe_range)
        out += " " + std::to_string(joint) + ":(" + range.first.repr() + "," + range.second.repr() + ")";
    return out;
}

void write_file(std::string_view text) {
    std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The library's warning lines since the last load().
std::string g_messages;

void keep_message(std::string_view line) noexcept {
    g_messages.append(line);
    g_messages.push_back('\n');
}

// Loads the file; returns the lines the load sent.
std::string load() {
    g_messages.clear();
    kin::detail::reload_calibration(g_path);
    return g_messages;
}

// A table the file gives: in the file's order, each joint once, reals whatever the file wrote.
void require_from_file(const Tables& t, const rapidjson::Value& doc, const std::string& shown) {
    require(joints_unique(t.zero_deg) && joints_unique(t.safe_range), "each joint is listed once", shown);
    require(!t.safe_range.empty(), "an empty safe-range table means the built-in one", shown);

    const auto zero = doc.FindMember("joint_zero_deg");
    if (zero == doc.MemberEnd()) {
        require(same_table(t.zero_deg, BUILT_IN.zero_deg, same), "no zero angles in the file: built in",
                shown);
    } else {
        require(t.zero_deg.size() <= zero->value.MemberCount(), "zero angles come from the file", shown);
        for (const auto& [joint, angle] : t.zero_deg) {
            require(!angle.is_integer(), "zero angles are reals", shown);
            // An infinite zero angle is kept, as an infinite bound is: the conversions refuse the
            // infinite angles it makes.
            require(!std::isnan(angle.as_double()), "zero angles are numbers", shown);
        }
    }

    const auto ranges = doc.FindMember("joint_safe_range_deg");
    if (ranges == doc.MemberEnd() || ranges->value.MemberCount() == 0) {
        require(same_table(t.safe_range, BUILT_IN.safe_range, same_range),
                "no safe ranges in the file: built in", shown);
    } else {
        require(t.safe_range.size() <= ranges->value.MemberCount(), "safe ranges come from the file", shown);
        for (const auto& [joint, range] : t.safe_range)
            require(!range.first.is_integer() && !range.second.is_integer(), "bounds from the file are reals",
                    shown);
        for (const auto& [joint, range] : t.safe_range)
            require(!std::isnan(range.first.as_double()) && !std::isnan(range.second.as_double()),
                    "bounds are never NaN", shown);
    }

    const auto links = doc.FindMember("link_lengths");
    if (links == doc.MemberEnd()) {
        require(same_lengths(t, BUILT_IN), "no link lengths in the file: built in", shown);
    } else {
        const char* names[] = {"l0_base", "l1_shoulder_elbow", "l2_elbow_wrist", "l3_wrist_tip"};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& value = links->value[names[i]];
            const Number expected = value.IsInt64() ? Number(value.GetInt64()) : Number(value.GetDouble());
            require(same(t.lengths[i], expected), "link lengths are taken as they stand", shown);
            require(std::isfinite(t.lengths[i].as_double()), "link lengths are finite", shown);
        }
    }
}

// Every user of the tables works with whatever the load took, failing only in the ways it
// documents.
void use_tables() {
    for (int joint = 0; joint <= 4; ++joint) kin::safe_range(joint);
    try {
        kin::joint_angles_to_servo(0, 30, -30, 200);
    } catch (const std::out_of_range&) {      // a joint without a zero angle
    } catch (const std::domain_error&) {      // an angle beyond an int under an open bound
    } catch (const std::invalid_argument&) {  // an angle made infinite by an infinite zero angle
    }
    try {
        kin::servo_to_joint_angles(std::vector<Number>{90, 100, 80, 90});
    } catch (const std::out_of_range&) {
    }
    const auto pose = kin::forward_kinematics(0, 10, 60, 110);
    try {
        kin::inverse_kinematics(pose.x, pose.y, pose.z, 180.0);
    } catch (const kin::Unreachable&) {
    }
    // Without a port the clamp, the console line and the warning line all happen before the
    // send refuses.
    msdk::ArmController arm;
    for (int joint = 0; joint <= 4; ++joint) {
        for (double angle : {90.0, -1e10, 1e10, std::numeric_limits<double>::quiet_NaN()}) {
            try {
                arm.set_joint(joint, angle);
            } catch (const msdk::NotConnected&) {
            } catch (const std::domain_error&) {      // an angle beyond an int under an open bound
            } catch (const std::invalid_argument&) {  // NaN
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A file system in memory where there is one: every input is written, loaded and saved.
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    g_dir = base / ("manip_calibration_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_dir);
    g_path = (g_dir / "calibration.json").string();
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    // Every warning line comes here; the controller's lines about clamped angles are dropped at
    // the next load.
    msdk::set_message_handler(keep_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    write_file(text);
    const std::string printed = load();
    const Tables loaded = Tables::current();
    const std::string shown = std::string(text) + "\n" + printed + text_of(loaded);

    if (!printed.empty()) {
        require(printed.rfind(std::string(WARNING_HEAD) + g_path + " (", 0) == 0,
                "the warning names the file", shown);
        require(printed.find('\n') == printed.size() - 1, "the warning is one line", shown);
        require(same_lengths(loaded, BUILT_IN) && same_table(loaded.zero_deg, BUILT_IN.zero_deg, same) &&
                    same_table(loaded.safe_range, BUILT_IN.safe_range, same_range),
                "a refused file leaves all built-in tables", shown);
        use_tables();
        return 0;
    }

    const rapidjson::Document doc = msdk::json::parse(text);  // the load took it: it must parse
    require(doc.IsObject(), "a file that loads holds an object", shown);
    require_from_file(loaded, doc, shown);
    use_tables();

    // Saving a zero angle rewrites only the zero angles, in a file that loads again alike.
    kin::save_calibration({{1, 87}});
    const std::string saved = [] {
        std::ifstream in(g_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    require(msdk::json::write(msdk::json::parse(saved)) == saved, "a saved file reads back as written",
            saved);
    const std::string printed_again = load();
    const Tables reloaded = Tables::current();
    const std::string shown_again =
        shown + "\n--- saved:\n" + saved + "\n" + printed_again + text_of(reloaded);
    require(printed_again.empty(), "a saved file loads without a warning", shown_again);
    require(same_lengths(reloaded, loaded) && same_table(reloaded.safe_range, loaded.safe_range, same_range),
            "a save keeps the link lengths and safe ranges", shown_again);
    auto expected_zero = loaded.zero_deg;
    bool listed = false;
    for (auto& [joint, zero] : expected_zero)
        if (joint == 1) zero = 87.0, listed = true;
    if (!listed) expected_zero.emplace_back(1, 87.0);
    require(same_table(reloaded.zero_deg, expected_zero, same), "a save changes the zero angles only",
            shown_again);
    return 0;
}
