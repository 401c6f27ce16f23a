// The calibration file: reading it once on first use (or built-in values when it cannot be read),
// choosing which file that is, and saving new zero angles into it.

#include "calibration.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "joint_table.h"
#include "json_io.h"
#include "manipulator_sdk/console.h"
#include "manipulator_sdk/file_io.h"
#include "text_quoting.h"

namespace manipulator_sdk::kinematics {
namespace {

// The members of `link_lengths` in the order of L0_BASE, L1, L2, L3, and their built-in values.
constexpr const char* LINK_MEMBERS[4] = {"l0_base", "l1_shoulder_elbow", "l2_elbow_wrist", "l3_wrist_tip"};
constexpr double DEFAULT_LINKS[4] = {1.8, 2.6, 1.9, 1.3};

const JointTable<Number> DEFAULT_ZERO_DEG = {{0, 90.0}, {1, 90.0}, {2, 90.0}, {3, 90.0}};
// Whole numbers on purpose: the console lines print them as "80", bounds from the file as "80.0".
const JointTable<SafeRange> DEFAULT_SAFE_RANGE = {
    {0, {0, 180}}, {1, {80, 100}}, {2, {80, 100}}, {3, {80, 100}}};
const JointTable<int> SIGNS = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
// The range of a joint that the safe-range table does not list.
const SafeRange UNLISTED_RANGE = {0, 180};

// The safe range of `joint`: the table's entry, or UNLISTED_RANGE.
SafeRange range_of(const JointTable<SafeRange>& table, int joint) {
    const SafeRange* range = find_joint(table, joint);
    return range ? *range : UNLISTED_RANGE;
}

// A calibration as read from a file, with the link object as the file gives it.
struct CalibrationFile {
    rapidjson::Document link_object;  // the link object as loaded, further members included
    Calibration cal;
};

// Fills in the doubles that the conversions read, from the tables.
void make_ready(Calibration& cal) {
    Links& links = cal.links;
    links.l0 = cal.lengths[0].as_double();
    links.l1 = cal.lengths[1].as_double();
    links.l2 = cal.lengths[2].as_double();
    links.l3 = cal.lengths[3].as_double();
    links.l1_squared = links.l1 * links.l1;
    links.l2_squared = links.l2 * links.l2;
    links.l1_l2_twice = 2 * links.l1 * links.l2;
    links.reach_min = std::fabs(links.l1 - links.l2);
    links.reach_max = links.l1 + links.l2;
    for (int joint = 0; joint < ARM_JOINTS; ++joint) {
        ArmJoint& ready = cal.arm_joints[static_cast<std::size_t>(joint)];
        const Number* zero = find_joint(cal.zero_deg, joint);
        ready.has_zero = zero != nullptr;
        ready.zero = zero ? zero->as_double() : 0.0;
        ready.sign = *find_joint(SIGNS, joint);
        ready.range = range_of(cal.safe_range, joint);
        ready.low = ready.range.first.as_double();
        ready.high = ready.range.second.as_double();
    }
}

CalibrationFile built_in() {
    CalibrationFile file;
    file.link_object.SetObject();
    for (int i = 0; i < 4; ++i) {
        file.link_object.AddMember(rapidjson::StringRef(LINK_MEMBERS[i]), DEFAULT_LINKS[i],
                                   file.link_object.GetAllocator());
        file.cal.lengths[static_cast<std::size_t>(i)] = DEFAULT_LINKS[i];
    }
    file.cal.zero_deg = DEFAULT_ZERO_DEG;
    file.cal.safe_range = DEFAULT_SAFE_RANGE;
    make_ready(file.cal);
    return file;
}

// A text that holds a real: blanks around it, an optional sign, decimal digits with an optional
// point and exponent, or "inf", "infinity", "nan" in any letter case.
std::optional<double> parse_real_text(std::string_view text) {
    text = trim_blanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    double value = 0.0;
    if (lower == "inf" || lower == "infinity") {
        value = std::numeric_limits<double>::infinity();
    } else if (lower == "nan") {
        value = std::nan("");
    } else {
        // from_chars alone would also take forms like "nan(1)"; check the plain decimal shape first.
        std::size_t i = 0, digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
        if (i < text.size() && text[i] == '.') ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
        if (digits == 0) return std::nullopt;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
            std::size_t exponent_start = i;
            while (i < text.size() && is_digit(text[i])) ++i;
            if (i == exponent_start) return std::nullopt;
        }
        if (i != text.size()) return std::nullopt;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    }
    return negative ? -value : value;
}

std::string_view name_of(const rapidjson::Value& key) { return {key.GetString(), key.GetStringLength()}; }

// A zero angle or a bound: a number, or a text that holds one, taken as a real. NaN is refused:
// it passes every comparison, so no clamp against it or of an angle made with it is safe. An
// infinity is kept (an open bound); an angle made infinite by it is refused where it is clamped.
double real_of(const rapidjson::Value& value, const std::string& what) {
    std::optional<double> real;
    if (value.IsNumber())
        real = value.GetDouble();
    else if (value.IsString())
        real = parse_real_text({value.GetString(), value.GetStringLength()});
    if (!real) throw std::invalid_argument(what + " is neither a number nor a text holding one");
    if (std::isnan(*real)) throw std::invalid_argument(what + " is NaN");
    return *real;
}

int joint_of(const rapidjson::Value& key) {
    if (const JointKey key_read = parse_joint_key(name_of(key)); key_read.kind == JointKey::Kind::Joint)
        return key_read.joint;
    throw std::invalid_argument("joint key " + quoted(name_of(key)) + " is not a whole number");
}

const rapidjson::Value* table_member(const rapidjson::Value& doc, const char* name) {
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd()) return nullptr;
    if (!it->value.IsObject()) throw std::invalid_argument(std::string(name) + " is not a JSON object");
    return &it->value;
}

// Builds the tables from the calibration file's text; throws with a short description when the
// text is not JSON or a value has the wrong shape. Each of the three keys is taken whole or
// defaulted by itself.
CalibrationFile parse_calibration(std::string_view text) {
    rapidjson::Document doc = json::parse(text);
    if (!doc.IsObject()) throw std::invalid_argument("the top level is not a JSON object");
    CalibrationFile file = built_in();
    Calibration& cal = file.cal;

    if (const auto* links = table_member(doc, "link_lengths")) {
        for (std::size_t i = 0; i < 4; ++i) {
            auto it = links->FindMember(LINK_MEMBERS[i]);
            if (it == links->MemberEnd())
                throw std::invalid_argument(std::string("link_lengths has no member '") + LINK_MEMBERS[i] +
                                            "'");
            const auto& value = it->value;
            // Refused here rather than failing or going astray in every later kinematics computation.
            if (!value.IsNumber())
                throw std::invalid_argument(std::string("link_lengths member '") + LINK_MEMBERS[i] +
                                            "' is not a number");
            if (!std::isfinite(value.GetDouble()))
                throw std::invalid_argument(std::string("link_lengths member '") + LINK_MEMBERS[i] +
                                            "' is not a finite number");
            cal.lengths[i] = value.IsInt64() ? Number(value.GetInt64()) : Number(value.GetDouble());
        }
        file.link_object.CopyFrom(*links, file.link_object.GetAllocator());
    }

    if (const auto* zero = table_member(doc, "joint_zero_deg")) {
        cal.zero_deg.clear();
        for (const auto& member : zero->GetObject()) {
            int joint = joint_of(member.name);
            put_joint(cal.zero_deg, joint,
                      Number(real_of(member.value, "joint_zero_deg[" + quoted(name_of(member.name)) + "]")));
        }
    }

    if (const auto* ranges = table_member(doc, "joint_safe_range_deg"); ranges && ranges->MemberCount() > 0) {
        cal.safe_range.clear();
        for (const auto& member : ranges->GetObject()) {
            int joint = joint_of(member.name);
            const std::string what = "joint_safe_range_deg[" + quoted(name_of(member.name)) + "]";
            if (!member.value.IsArray() || member.value.Size() != 2)
                throw std::invalid_argument(what + " is not a pair");
            put_joint(
                cal.safe_range, joint,
                SafeRange{real_of(member.value[0], what + "[0]"), real_of(member.value[1], what + "[1]")});
        }
    }
    make_ready(cal);
    return file;
}

std::string absolute_form(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

struct State {
    std::mutex mutex;  // guards the path and the load; detail::loaded_calibration says it is done
    std::string path = absolute_form(detail::default_calibration_path());
    CalibrationFile file;
};

State& state() {
    static State s;
    return s;
}

// Loads the tables from s.path; the caller holds s.mutex.
void load(State& s) {
    try {
        s.file = parse_calibration(file_io::read_file(s.path));
    } catch (const std::exception& e) {
        print_line("kinematics: не удалось прочитать " + s.path + " (" + e.what() +
                   "), использую неоткалиброванные значения по умолчанию — перемещения будут физически "
                   "неточными и сильно ограничены по диапазону!");
        s.file = built_in();
    }
    detail::loaded_calibration.store(&s.file.cal, std::memory_order_release);
}

// The state, loaded on the first call from whichever thread comes first.
State& loaded_state() {
    State& s = state();
    if (!detail::loaded_calibration.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        if (!detail::loaded_calibration.load(std::memory_order_relaxed)) load(s);
    }
    return s;
}

}  // namespace

std::atomic<const Calibration*> detail::loaded_calibration{nullptr};

const Calibration& detail::load_calibration() { return loaded_state().file.cal; }

std::string calibration_path() { return loaded_state().path; }

bool set_calibration_path(const std::string& path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (detail::loaded_calibration.load(std::memory_order_relaxed)) return false;
    s.path = absolute_form(path);
    return true;
}

Number L0_BASE() { return calibration().lengths[0]; }
Number L1() { return calibration().lengths[1]; }
Number L2() { return calibration().lengths[2]; }
Number L3() { return calibration().lengths[3]; }

const JointTable<Number>& JOINT_ZERO_DEG() { return calibration().zero_deg; }

const JointTable<int>& JOINT_SIGN() {
    calibration();
    return SIGNS;
}

const JointTable<SafeRange>& JOINT_SAFE_RANGE() { return calibration().safe_range; }

SafeRange safe_range(int joint) { return range_of(calibration().safe_range, joint); }

void save_calibration(const JointTable<Number>& new_zero_deg) {
    State& s = loaded_state();
    for (const auto& [joint, zero] : new_zero_deg) put_joint(s.file.cal.zero_deg, joint, zero);
    make_ready(s.file.cal);

    std::optional<std::string> text;
    try {
        text = file_io::read_file(s.path);
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory) throw;
    }
    rapidjson::Document doc;
    if (text) {
        doc = json::parse(*text);
        if (!doc.IsObject()) throw std::invalid_argument(s.path + ": the top level is not a JSON object");
    }
    auto& alloc = doc.GetAllocator();
    if (!text) {
        // A new file carries the link lengths in use, so that the next start finds the same arm.
        doc.SetObject();
        rapidjson::Value links;
        links.CopyFrom(s.file.link_object, alloc);
        doc.AddMember("link_lengths", links, alloc);
    }

    rapidjson::Value zero_deg(rapidjson::kObjectType);
    for (const auto& [joint, zero] : s.file.cal.zero_deg) {
        const std::string key = std::to_string(joint);
        rapidjson::Value value;
        if (zero.is_integer())
            value.SetInt64(zero.as_integer());
        else
            value.SetDouble(zero.as_double());
        zero_deg.AddMember(rapidjson::Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), alloc),
                           value, alloc);
    }
    if (auto it = doc.FindMember("joint_zero_deg"); it != doc.MemberEnd())
        it->value = zero_deg;
    else
        doc.AddMember("joint_zero_deg", zero_deg, alloc);

    file_io::write_file_atomically(s.path, json::write(doc));
}

namespace detail {
void reload_calibration(const std::string& path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.path = absolute_form(path);
    load(s);
}
}  // namespace detail

}  // namespace manipulator_sdk::kinematics
