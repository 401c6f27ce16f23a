// The calibration as a value, and the loaded calibration: the calibration file read once on first
// use (or built-in values when it cannot be read), the choice of that file, and the saving of new
// zero angles into it.

#include "manipulator_sdk/calibration.h"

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
#include "loaded_calibration.h"
#include "manipulator_sdk/file_io.h"
#include "send_message.h"
#include "text_quoting.h"

namespace manipulator_sdk::kinematics {
namespace {

// The members of `link_lengths` in the order of L0_BASE, L1, L2, L3, and where LinkLengths holds them.
constexpr const char* LINK_MEMBERS[4] = {"l0_base", "l1_shoulder_elbow", "l2_elbow_wrist", "l3_wrist_tip"};
constexpr Number LinkLengths::*LINK_FIELDS[4] = {&LinkLengths::l0_base, &LinkLengths::l1_shoulder_elbow,
                                                 &LinkLengths::l2_elbow_wrist, &LinkLengths::l3_wrist_tip};

// The range of a joint that the safe-range table does not list.
const SafeRange UNLISTED_RANGE = {0, 180};

}  // namespace

Calibration::Calibration()
    : m_zero_deg{{0, 90.0}, {1, 90.0}, {2, 90.0}, {3, 90.0}},
      m_signs{{0, 1}, {1, 1}, {2, 1}, {3, 1}},
      m_safe_ranges{{0, {0, 180}}, {1, {80, 100}}, {2, {80, 100}}, {3, {80, 100}}} {
    prepare();
}

SafeRange Calibration::safe_range(int joint) const {
    const SafeRange* range = find_joint(m_safe_ranges, joint);
    return range ? *range : UNLISTED_RANGE;
}

void Calibration::set_link_lengths(const LinkLengths& lengths) {
    m_link_lengths = lengths;
    prepare();
}

void Calibration::set_zero_deg(JointTable<Number> zero_deg) {
    m_zero_deg = std::move(zero_deg);
    prepare();
}

void Calibration::merge_zero_deg(const JointTable<Number>& zero_deg) {
    for (const auto& [joint, zero] : zero_deg) put_joint(m_zero_deg, joint, zero);
    prepare();
}

void Calibration::set_signs(const std::array<int, ARM_JOINTS>& signs) {
    for (int joint = 0; joint < ARM_JOINTS; ++joint)
        put_joint(m_signs, joint, signs[static_cast<std::size_t>(joint)]);
    prepare();
}

void Calibration::set_safe_ranges(JointTable<SafeRange> safe_ranges) {
    m_safe_ranges = std::move(safe_ranges);
    prepare();
}

void Calibration::prepare() {
    detail::PreparedLinks& links = m_prepared.links;
    links.l0 = m_link_lengths.l0_base.as_double();
    links.l1 = m_link_lengths.l1_shoulder_elbow.as_double();
    links.l2 = m_link_lengths.l2_elbow_wrist.as_double();
    links.l3 = m_link_lengths.l3_wrist_tip.as_double();
    links.l1_squared = links.l1 * links.l1;
    links.l2_squared = links.l2 * links.l2;
    links.l1_l2_twice = 2 * links.l1 * links.l2;
    links.reach_min = std::fabs(links.l1 - links.l2);
    links.reach_max = links.l1 + links.l2;
    for (int joint = 0; joint < ARM_JOINTS; ++joint) {
        detail::PreparedJoint& ready = m_prepared.joints[static_cast<std::size_t>(joint)];
        const Number* zero = find_joint(m_zero_deg, joint);
        ready.has_zero = zero != nullptr;
        ready.zero = zero ? zero->as_double() : 0.0;
        ready.sign = *find_joint(m_signs, joint);
        ready.range = safe_range(joint);
        ready.low = ready.range.first.as_double();
        ready.high = ready.range.second.as_double();
    }
}

namespace {

// A calibration as read from a file, with the link object as the file gives it.
struct CalibrationFile {
    rapidjson::Document link_object;  // the link object as loaded, further members included
    Calibration cal;
};

CalibrationFile built_in() {
    CalibrationFile file;
    file.link_object.SetObject();
    for (int i = 0; i < 4; ++i) {
        file.link_object.AddMember(rapidjson::StringRef(LINK_MEMBERS[i]),
                                   (file.cal.link_lengths().*LINK_FIELDS[i]).as_double(),
                                   file.link_object.GetAllocator());
    }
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
        LinkLengths lengths;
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
            lengths.*LINK_FIELDS[i] = value.IsInt64() ? Number(value.GetInt64()) : Number(value.GetDouble());
        }
        cal.set_link_lengths(lengths);
        file.link_object.CopyFrom(*links, file.link_object.GetAllocator());
    }

    if (const auto* zero = table_member(doc, "joint_zero_deg")) {
        JointTable<Number> zero_deg;
        for (const auto& member : zero->GetObject()) {
            int joint = joint_of(member.name);
            put_joint(zero_deg, joint,
                      Number(real_of(member.value, "joint_zero_deg[" + quoted(name_of(member.name)) + "]")));
        }
        cal.set_zero_deg(std::move(zero_deg));
    }

    if (const auto* ranges = table_member(doc, "joint_safe_range_deg"); ranges && ranges->MemberCount() > 0) {
        JointTable<SafeRange> safe_ranges;
        for (const auto& member : ranges->GetObject()) {
            int joint = joint_of(member.name);
            const std::string what = "joint_safe_range_deg[" + quoted(name_of(member.name)) + "]";
            if (!member.value.IsArray() || member.value.Size() != 2)
                throw std::invalid_argument(what + " is not a pair");
            put_joint(
                safe_ranges, joint,
                SafeRange{real_of(member.value[0], what + "[0]"), real_of(member.value[1], what + "[1]")});
        }
        cal.set_safe_ranges(std::move(safe_ranges));
    }
    return file;
}

std::string absolute_form(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

struct State {
    std::mutex mutex;  // guards the path and the load; detail::loaded_address says it is done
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
        send_message("kinematics: не удалось прочитать " + s.path + " (" + e.what() +
                     "), использую неоткалиброванные значения по умолчанию — перемещения будут физически "
                     "неточными и сильно ограничены по диапазону!");
        s.file = built_in();
    }
    detail::loaded_address.store(&s.file.cal, std::memory_order_release);
}

// The state, loaded on the first call from whichever thread comes first.
State& loaded_state() {
    State& s = state();
    if (!detail::loaded_address.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        if (!detail::loaded_address.load(std::memory_order_relaxed)) load(s);
    }
    return s;
}

}  // namespace

std::atomic<const Calibration*> detail::loaded_address{nullptr};

const Calibration& detail::load_calibration() { return loaded_state().file.cal; }

const Calibration& loaded_calibration() { return loaded(); }

std::string calibration_path() { return loaded_state().path; }

bool set_calibration_path(const std::string& path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (detail::loaded_address.load(std::memory_order_relaxed)) return false;
    s.path = absolute_form(path);
    return true;
}

Number L0_BASE() { return loaded().link_lengths().l0_base; }
Number L1() { return loaded().link_lengths().l1_shoulder_elbow; }
Number L2() { return loaded().link_lengths().l2_elbow_wrist; }
Number L3() { return loaded().link_lengths().l3_wrist_tip; }

const JointTable<Number>& JOINT_ZERO_DEG() { return loaded().zero_deg(); }

const JointTable<int>& JOINT_SIGN() { return loaded().signs(); }

const JointTable<SafeRange>& JOINT_SAFE_RANGE() { return loaded().safe_ranges(); }

SafeRange safe_range(int joint) { return loaded().safe_range(joint); }

void save_calibration(const JointTable<Number>& new_zero_deg) {
    State& s = loaded_state();
    s.file.cal.merge_zero_deg(new_zero_deg);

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
    for (const auto& [joint, zero] : s.file.cal.zero_deg()) {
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

    file_io::save_file(s.path, json::write(doc));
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
