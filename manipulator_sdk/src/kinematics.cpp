#include "manipulator_sdk/kinematics.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <string_view>
#include <system_error>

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
const JointTable<SafeRange> DEFAULT_SAFE_RANGE = {{0, {0, 180}}, {1, {80, 100}}, {2, {80, 100}}, {3, {80, 100}}};
const JointTable<int> SIGNS = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
// The range of a joint that the safe-range table does not list.
const SafeRange UNLISTED_RANGE = {0, 180};

double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }
double degrees(double radians) { return radians * (180.0 / std::numbers::pi); }

template <typename V>
const V* find(const JointTable<V>& table, int joint) {
    for (const auto& [key, value] : table)
        if (key == joint) return &value;
    return nullptr;
}

// A joint already listed takes the new value in its place; a new one goes last.
template <typename V>
void put(JointTable<V>& table, int joint, V value) {
    for (auto& [key, held] : table) {
        if (key == joint) {
            held = std::move(value);
            return;
        }
    }
    table.emplace_back(joint, std::move(value));
}

struct Calibration {
    rapidjson::Document links;  // the link object as loaded, further members included
    std::array<Number, 4> lengths;
    JointTable<Number> zero_deg;
    JointTable<SafeRange> safe_range;
};

Calibration built_in() {
    Calibration cal;
    cal.links.SetObject();
    for (int i = 0; i < 4; ++i) {
        cal.links.AddMember(rapidjson::StringRef(LINK_MEMBERS[i]), DEFAULT_LINKS[i], cal.links.GetAllocator());
        cal.lengths[static_cast<std::size_t>(i)] = DEFAULT_LINKS[i];
    }
    cal.zero_deg = DEFAULT_ZERO_DEG;
    cal.safe_range = DEFAULT_SAFE_RANGE;
    return cal;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A joint key: decimal digits with an optional sign, blanks around them allowed ("1", " +1 ").
std::optional<int> parse_joint_key(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// A text that holds a real: blanks around it, an optional sign, decimal digits with an optional
// point and exponent, or "inf", "infinity", "nan" in any letter case.
std::optional<double> parse_real_text(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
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
    if (auto joint = parse_joint_key(name_of(key))) return *joint;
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
Calibration parse_calibration(std::string_view text) {
    rapidjson::Document doc = json::parse(text);
    if (!doc.IsObject()) throw std::invalid_argument("the top level is not a JSON object");
    Calibration cal = built_in();

    if (const auto* links = table_member(doc, "link_lengths")) {
        for (std::size_t i = 0; i < 4; ++i) {
            auto it = links->FindMember(LINK_MEMBERS[i]);
            if (it == links->MemberEnd())
                throw std::invalid_argument(std::string("link_lengths has no member '") + LINK_MEMBERS[i] + "'");
            const auto& value = it->value;
            // Refused here rather than failing or going astray in every later kinematics computation.
            if (!value.IsNumber())
                throw std::invalid_argument(std::string("link_lengths member '") + LINK_MEMBERS[i] + "' is not a number");
            if (!std::isfinite(value.GetDouble()))
                throw std::invalid_argument(std::string("link_lengths member '") + LINK_MEMBERS[i] +
                                            "' is not a finite number");
            cal.lengths[i] = value.IsInt64() ? Number(value.GetInt64()) : Number(value.GetDouble());
        }
        cal.links.CopyFrom(*links, cal.links.GetAllocator());
    }

    if (const auto* zero = table_member(doc, "joint_zero_deg")) {
        cal.zero_deg.clear();
        for (const auto& member : zero->GetObject()) {
            int joint = joint_of(member.name);
            put(cal.zero_deg, joint,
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
            put(cal.safe_range, joint,
                SafeRange{real_of(member.value[0], what + "[0]"), real_of(member.value[1], what + "[1]")});
        }
    }
    return cal;
}

std::string absolute_form(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

struct State {
    std::mutex mutex;  // guards the path and the load
    std::atomic<bool> loaded{false};
    std::string path = absolute_form(MANIP_SOURCE_CALIBRATION_PATH);
    Calibration cal;
};

State& state() {
    static State s;
    return s;
}

// Loads the tables from s.path; the caller holds s.mutex.
void load(State& s) {
    try {
        s.cal = parse_calibration(file_io::read_file(s.path));
    } catch (const std::exception& e) {
        print_line("kinematics: не удалось прочитать " + s.path + " (" + e.what() +
                   "), использую неоткалиброванные значения по умолчанию — перемещения будут физически "
                   "неточными и сильно ограничены по диапазону!");
        s.cal = built_in();
    }
    s.loaded.store(true, std::memory_order_release);
}

// The state, loaded on the first call from whichever thread comes first.
State& loaded_state() {
    State& s = state();
    if (!s.loaded.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        if (!s.loaded.load(std::memory_order_relaxed)) load(s);
    }
    return s;
}

double zero_of(const State& s, int joint) {
    if (const auto* zero = find(s.cal.zero_deg, joint)) return zero->as_double();
    throw std::out_of_range("нет нулевого угла для сустава " + std::to_string(joint));
}

int sign_of(int joint) {
    if (const auto* sign = find(SIGNS, joint)) return *sign;
    throw std::out_of_range("нет знака для сустава " + std::to_string(joint));
}

}  // namespace

int whole_servo_angle(int joint, double clamped) {
    if (!(std::fabs(clamped) < 2147483647.0))
        throw std::domain_error("сустав " + std::to_string(joint) + ": угол " + format_real(clamped) +
                                " не приводится к целому");
    return static_cast<int>(round_half_even(clamped));
}

SafeServoAngle clamp_servo_angle(int joint, double angle, const SafeRange& range, ServoRounding rounding) {
    if (!std::isfinite(angle))
        throw std::invalid_argument("сустав " + std::to_string(joint) + ": угол " + format_real(angle) +
                                    " не является конечным числом, команда не отправлена");
    const double lo = range.first.as_double(), hi = range.second.as_double();
    // An upside-down range (low above high) yields the low bound for every angle.
    const double clamped = rounding == ServoRounding::AfterClamp
                               ? std::max(lo, std::min(hi, angle))
                               : std::trunc(std::max(lo, std::min(hi, std::nearbyint(angle))));
    return {range, clamped, whole_servo_angle(joint, clamped), std::fabs(clamped - angle) > 0.5};
}

SafeServoAngle clamp_to_safe_range(int joint, double angle, ServoRounding rounding) {
    return clamp_servo_angle(joint, angle, safe_range(joint), rounding);
}

std::string calibration_path() { return loaded_state().path; }

bool set_calibration_path(const std::string& path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.loaded.load(std::memory_order_relaxed)) return false;
    s.path = absolute_form(path);
    return true;
}

Number L0_BASE() { return loaded_state().cal.lengths[0]; }
Number L1() { return loaded_state().cal.lengths[1]; }
Number L2() { return loaded_state().cal.lengths[2]; }
Number L3() { return loaded_state().cal.lengths[3]; }

const JointTable<Number>& JOINT_ZERO_DEG() { return loaded_state().cal.zero_deg; }

const JointTable<int>& JOINT_SIGN() {
    loaded_state();
    return SIGNS;
}

const JointTable<SafeRange>& JOINT_SAFE_RANGE() { return loaded_state().cal.safe_range; }

SafeRange safe_range(int joint) {
    const auto* range = find(loaded_state().cal.safe_range, joint);
    return range ? *range : UNLISTED_RANGE;
}

Pose forward_kinematics(double theta0, double theta1, double theta2, double theta3) {
    const auto& lengths = loaded_state().cal.lengths;
    const double l0 = lengths[0], l1 = lengths[1], l2 = lengths[2], l3 = lengths[3];
    const double alpha1 = radians(theta1);
    const double alpha2 = alpha1 + radians(theta2);
    const double alpha3 = alpha2 + radians(theta3);
    // Horizontal reach along the column's direction; negative when the chain leans back past the axis.
    const double r = l1 * std::sin(alpha1) + l2 * std::sin(alpha2) + l3 * std::sin(alpha3);
    const double z = l0 + l1 * std::cos(alpha1) + l2 * std::cos(alpha2) + l3 * std::cos(alpha3);
    const double t0 = radians(theta0);
    return {r * std::cos(t0), r * std::sin(t0), z, degrees(alpha3)};
}

JointAngles inverse_kinematics(double x, double y, double z, Number phi, bool elbow_up) {
    // NaN passes every reach test and ends in NaN joint angles; an infinity is no place either.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(phi.as_double()))
        throw std::invalid_argument("Точка (" + format_real(x) + ", " + format_real(y) + ", " + format_real(z) +
                                    ") при phi=" + phi.repr() + "°: координаты и phi должны быть конечными числами");
    const auto& lengths = loaded_state().cal.lengths;
    const double l0 = lengths[0], l1 = lengths[1], l2 = lengths[2], l3 = lengths[3];
    const double theta0 = x == 0.0 && y == 0.0 ? 0.0 : degrees(std::atan2(y, x));
    // The column always turns toward the target, so the reach in the arm plane is never negative.
    const double r = std::hypot(x, y);
    const double phi_rad = radians(phi);
    const double r_w = r - l3 * std::sin(phi_rad);
    const double z_w = z - l0 - l3 * std::cos(phi_rad);
    const double d = std::hypot(r_w, z_w);
    const double reach_min = std::fabs(l1 - l2), reach_max = l1 + l2;
    if (d > reach_max || d < reach_min)
        throw Unreachable("Точка (" + format_fixed(x, 2) + ", " + format_fixed(y, 2) + ", " + format_fixed(z, 2) +
                          ") при phi=" + phi.repr() + "° недостижима: расстояние до кисти " + format_fixed(d, 2) +
                          " вне диапазона [" + format_fixed(reach_min, 2) + ", " + format_fixed(reach_max, 2) + "]");
    // Rounding at the edges of the reach must not leave the arc cosine's domain.
    const double c2 = std::max(-1.0, std::min(1.0, (d * d - l1 * l1 - l2 * l2) / (2 * l1 * l2)));
    const double theta2 = elbow_up ? std::acos(c2) : -std::acos(c2);
    const double gamma = std::atan2(r_w, z_w);
    const double psi = std::atan2(l2 * std::sin(theta2), l1 + l2 * std::cos(theta2));
    const double theta1 = gamma - psi;
    const double theta3 = phi_rad - (theta1 + theta2);
    return {theta0, degrees(theta1), degrees(theta2), degrees(theta3)};
}

JointTable<int> joint_angles_to_servo(double theta0, double theta1, double theta2, double theta3) {
    const State& s = loaded_state();
    const double thetas[4] = {theta0, theta1, theta2, theta3};
    JointTable<int> servo;
    servo.reserve(4);
    for (int joint = 0; joint < 4; ++joint) {
        const double angle = zero_of(s, joint) + sign_of(joint) * thetas[joint];
        const SafeServoAngle safe = clamp_to_safe_range(joint, angle);
        if (safe.cut)
            print_line("kinematics: сустав " + std::to_string(joint) + " — расчётный угол " + format_fixed(angle, 1) +
                       " вне безопасного диапазона [" + safe.range.first.repr() + ", " + safe.range.second.repr() +
                       "], подрезан до " + format_fixed(safe.clamped, 0));
        servo.emplace_back(joint, safe.servo);
    }
    return servo;
}

JointTable<double> servo_to_joint_angles(const JointTable<Number>& servo_angles) {
    const State& s = loaded_state();
    JointTable<double> angles;
    angles.reserve(servo_angles.size());
    for (const auto& [joint, servo] : servo_angles) {
        const double zero = zero_of(s, joint);
        angles.emplace_back(joint, (servo.as_double() - zero) / sign_of(joint));
    }
    return angles;
}

JointTable<double> servo_to_joint_angles(const std::vector<Number>& servo_angles) {
    JointTable<Number> keyed;
    keyed.reserve(servo_angles.size());
    for (std::size_t i = 0; i < servo_angles.size(); ++i) keyed.emplace_back(static_cast<int>(i), servo_angles[i]);
    return servo_to_joint_angles(keyed);
}

void save_calibration(const JointTable<Number>& new_zero_deg) {
    State& s = loaded_state();
    for (const auto& [joint, zero] : new_zero_deg) put(s.cal.zero_deg, joint, zero);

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
        links.CopyFrom(s.cal.links, alloc);
        doc.AddMember("link_lengths", links, alloc);
    }

    rapidjson::Value zero_deg(rapidjson::kObjectType);
    for (const auto& [joint, zero] : s.cal.zero_deg) {
        const std::string key = std::to_string(joint);
        rapidjson::Value value;
        if (zero.is_integer()) value.SetInt64(zero.as_integer());
        else value.SetDouble(zero.as_double());
        zero_deg.AddMember(rapidjson::Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), alloc), value,
                           alloc);
    }
    if (auto it = doc.FindMember("joint_zero_deg"); it != doc.MemberEnd()) it->value = zero_deg;
    else doc.AddMember("joint_zero_deg", zero_deg, alloc);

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
