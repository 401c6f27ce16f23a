#include "manipulator_sdk/program.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "joint_table.h"
#include "json_io.h"
#include "program_reading.h"
#include "text_quoting.h"

namespace manipulator_sdk {
namespace {

// A field of a step type, in declaration order: its name and whether a mapping must give it.
struct FieldSpec {
    std::string_view name;
    bool required;
};

// Each step type's fields, listed once; every conversion below walks these tables.
template <class S>
struct Fields;

template <>
struct Fields<MoveJoint> {
    static constexpr std::array<FieldSpec, 2> specs{{{"angles", true}, {"blend", false}}};
    static auto members(auto& s) { return std::tie(s.angles, s.blend); }
};

template <>
struct Fields<MovePTP> {
    static constexpr std::array<FieldSpec, 4> specs{{{"x", true}, {"y", true}, {"z", true}, {"phi", false}}};
    static auto members(auto& s) { return std::tie(s.x, s.y, s.z, s.phi); }
};

template <>
struct Fields<MoveLine> {
    static constexpr std::array<FieldSpec, 5> specs{
        {{"x", true}, {"y", true}, {"z", true}, {"phi", false}, {"step", false}}};
    static auto members(auto& s) { return std::tie(s.x, s.y, s.z, s.phi, s.step); }
};

template <>
struct Fields<Gripper> {
    static constexpr std::array<FieldSpec, 1> specs{{{"angle", true}}};
    static auto members(auto& s) { return std::tie(s.angle); }
};

template <>
struct Fields<Wait> {
    static constexpr std::array<FieldSpec, 1> specs{{{"seconds", true}}};
    static auto members(auto& s) { return std::tie(s.seconds); }
};

// Calls f(index, spec, member) for every field of `step` in declaration order.
template <class S, class F>
void for_each_field(S& step, F&& f) {
    using Type = std::remove_const_t<S>;
    constexpr auto& specs = Fields<Type>::specs;
    auto members = Fields<Type>::members(step);
    [&]<std::size_t... I>(std::index_sequence<I...>) { (f(I, specs[I], std::get<I>(members)), ...); }
    (std::make_index_sequence<specs.size()>{});
}

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Clang before 17 deduces no template arguments for aggregates by itself.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The name that scripts know the value's kind by.
std::string kind_name(const DictValue& value) {
    return std::visit(
        Overloaded{[](const Number& n) -> std::string { return n.is_integer() ? "int" : "float"; },
                   [](bool) -> std::string { return "bool"; },
                   [](const std::string&) -> std::string { return "str"; },
                   [](const Dict&) -> std::string { return "dict"; },
                   [](const OtherKind& other) { return other.name; }},
        value);
}

// The value of the last `name` key of a mapping, or null.
const DictValue* find_key(const Dict& dict, std::string_view name) {
    const DictValue* found = nullptr;
    for (const auto& [key, value] : dict) {
        const auto* text = std::get_if<std::string>(&key);
        if (text && *text == name) found = &value;
    }
    return found;
}

// ---- text form

std::string text_of(const Number& n) { return n.repr(); }
std::string text_of(bool b) { return b ? "True" : "False"; }
std::string text_of(const AngleMap& angles) {
    std::string out = "{";
    for (const auto& [joint, angle] : angles) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(joint);
        out += ": ";
        out += angle.repr();
    }
    out += '}';
    return out;
}

// ---- mappings

DictValue dict_value_of(const Number& n) { return n; }
DictValue dict_value_of(bool b) { return b; }
DictValue dict_value_of(const AngleMap& angles) {
    Dict copy;
    copy.reserve(angles.size());
    for (const auto& [joint, angle] : angles) copy.emplace_back(std::int64_t{joint}, angle);
    return copy;
}

// ---- writing the program file

void write_field(json::LayoutWriter& writer, const Number& n) {
    if (n.is_integer())
        writer.integer(n.as_integer());
    else
        writer.real(n.as_double());
}
void write_field(json::LayoutWriter& writer, bool b) { writer.boolean(b); }
void write_field(json::LayoutWriter& writer, const AngleMap& angles) {
    writer.start_object();
    for (const auto& [joint, angle] : angles) {
        char digits[16];
        writer.key({digits, std::to_chars(digits, digits + sizeof digits, joint).ptr});
        write_field(writer, angle);
    }
    writer.end_object();
}

// About the length of a step's text, so that a program's text is mostly written without growing
// its string: a line of the layout is rarely longer than LINE_ROOM.
constexpr std::size_t LINE_ROOM = 16;
std::size_t room_for(const Step& step) {
    const std::size_t lines = std::visit(
        [](const auto& s) {
            using S = std::remove_cvref_t<decltype(s)>;
            std::size_t count = Fields<S>::specs.size() + 3;  // the fields, "type" and the braces
            if constexpr (std::is_same_v<S, MoveJoint>) count += s.angles.size() + 1;
            return count;
        },
        step);
    return lines * LINE_ROOM;
}

// ---- reading one step

// What a step's reading has found out before its fields are taken.
struct Reading {
    std::string_view type;
    // "angles" of a MoveJoint, its keys converted and merged, its values unchecked.
    std::vector<std::pair<int, const DictValue*>> joints;
};

[[noreturn]] void wrong_kind(std::string_view type, std::string_view field, std::string_view expected,
                             const DictValue& value) {
    throw StepTypeError(std::string(type) + "() argument '" + std::string(field) + "' must be " +
                        std::string(expected) + ", not '" + kind_name(value) + "'");
}

void take(Number& out, std::string_view field, const DictValue& value, const Reading& reading) {
    const auto* number = std::get_if<Number>(&value);
    if (!number) wrong_kind(reading.type, field, "a number", value);
    out = *number;
}

void take(bool& out, std::string_view field, const DictValue& value, const Reading& reading) {
    const auto* truth = std::get_if<bool>(&value);
    if (!truth) wrong_kind(reading.type, field, "a bool", value);
    out = *truth;
}

void take(AngleMap& out, std::string_view, const DictValue&, const Reading& reading) {
    out.reserve(reading.joints.size());
    for (const auto& [joint, value] : reading.joints) {
        const auto* angle = std::get_if<Number>(value);
        if (!angle)
            throw StepTypeError(std::string(reading.type) +
                                "() argument 'angles' must map joints to numbers, not '" + kind_name(*value) +
                                "' (joint " + std::to_string(joint) + ")");
        out.emplace_back(joint, *angle);
    }
}

// A joint key as an integer: an integer, or a base-10 integer text with optional blanks around
// it and a sign.
int joint_index(const DictKey& key) {
    if (const auto* integer = std::get_if<std::int64_t>(&key)) {
        if (*integer < std::numeric_limits<int>::min() || *integer > std::numeric_limits<int>::max())
            throw StepValueError("joint index out of range: " + std::to_string(*integer));
        return static_cast<int>(*integer);
    }
    const auto& text = std::get<std::string>(key);
    const JointKey parsed = parse_joint_key(text);
    if (parsed.kind == JointKey::Kind::NotWhole)
        throw StepValueError("invalid literal for int() with base 10: " + quoted(text));
    if (parsed.kind == JointKey::Kind::OutOfRange) throw StepValueError("joint index out of range: " + quoted(text));
    return parsed.joint;
}

// "angles" of a MoveJoint mapping with its keys as joint indices; two keys for one joint make
// one entry at the first one's place, holding the later value.
std::vector<std::pair<int, const DictValue*>> read_joints(const Dict& dict) {
    const DictValue* angles = find_key(dict, "angles");
    if (!angles) throw MissingKeyError("angles");
    const auto* items = std::get_if<Dict>(angles);
    if (!items) wrong_kind("MoveJoint", "angles", "a dict", *angles);

    std::vector<std::pair<int, const DictValue*>> joints;
    joints.reserve(items->size());
    // A hand-written step names at most a few joints; only a long mapping needs an index.
    constexpr std::size_t INDEXED_FROM = 16;
    std::unordered_map<int, std::size_t> place;
    for (const auto& [key, value] : *items) {
        int joint = joint_index(key);
        std::size_t at = joints.size();
        if (items->size() >= INDEXED_FROM) {
            at = place.emplace(joint, joints.size()).first->second;
        } else {
            auto found =
                std::find_if(joints.begin(), joints.end(), [&](const auto& j) { return j.first == joint; });
            at = static_cast<std::size_t>(found - joints.begin());
        }
        if (at == joints.size())
            joints.emplace_back(joint, &value);
        else
            joints[at].second = &value;
    }
    return joints;
}

// "MovePTP() missing 2 required positional arguments: 'y' and 'z'"
std::string missing_fields_text(std::string_view type, const std::vector<std::string_view>& missing) {
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) names += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
        names += quoted(missing[i]);
    }
    return std::string(type) + "() missing " + std::to_string(missing.size()) +
           " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " + names;
}

template <class S>
Step build(const Dict& dict, std::string_view type) {
    Reading reading{type, {}};
    if constexpr (std::is_same_v<S, MoveJoint>) reading.joints = read_joints(dict);

    constexpr auto& specs = Fields<S>::specs;
    std::array<const DictValue*, specs.size()> given{};
    for (const auto& [key, value] : dict) {
        const auto* name = std::get_if<std::string>(&key);
        if (!name) throw StepTypeError(std::string(type) + "() keywords must be strings");
        if (*name == "type") continue;
        auto spec =
            std::find_if(specs.begin(), specs.end(), [&](const FieldSpec& s) { return s.name == *name; });
        if (spec == specs.end())
            throw StepTypeError(std::string(type) + "() got an unexpected keyword argument " + quoted(*name));
        given[static_cast<std::size_t>(spec - specs.begin())] = &value;
    }
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (specs[i].required && !given[i]) missing.push_back(specs[i].name);
    if (!missing.empty()) throw StepTypeError(missing_fields_text(type, missing));

    S step{};
    for_each_field(step, [&](std::size_t i, const FieldSpec& spec, auto& member) {
        if (given[i]) take(member, spec.name, *given[i], reading);
    });
    return step;
}

// The index in STEP_TYPES of the type that a "type" value names.
std::size_t type_index(const DictValue& value) {
    return std::visit(Overloaded{[](const std::string& name) {
                                     auto found = std::find(STEP_TYPES.begin(), STEP_TYPES.end(), name);
                                     if (found == STEP_TYPES.end()) throw MissingKeyError(name);
                                     return static_cast<std::size_t>(found - STEP_TYPES.begin());
                                 },
                                 [](const Number& n) -> std::size_t { throw MissingKeyError(n.repr()); },
                                 [](bool b) -> std::size_t { throw MissingKeyError(text_of(b)); },
                                 [&](const auto&) -> std::size_t {
                                     if (kind_name(value) == "NoneType") throw MissingKeyError("None");
                                     throw StepTypeError("unhashable type: '" + kind_name(value) + "'");
                                 }},
                      value);
}

using Builder = Step (*)(const Dict&, std::string_view);

// build<S> for every alternative of Step, in STEP_TYPES order.
constexpr auto BUILDERS = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Builder, sizeof...(I)>{&build<std::variant_alternative_t<I, Step>>...};
}
(std::make_index_sequence<std::variant_size_v<Step>>{});

// ---- reading the program file

Number number_from(const json::ParsedNumber& number) {
    if (const auto* integer = std::get_if<std::int64_t>(&number)) return *integer;
    // Beyond the 64-bit integers only a real can hold it.
    if (const auto* large = std::get_if<std::uint64_t>(&number)) return static_cast<double>(*large);
    return std::get<double>(number);
}

// An object's members as they come, a repeated key keeping its first place and taking its last
// value.
class Members {
public:
    void clear() {
        m_dict.clear();
        m_places.clear();
    }
    void set(std::string_view key, DictValue value) {
        const std::size_t place = m_places.find_or_add(
            key, m_dict.size(),
            [&](std::size_t i) -> std::string_view { return std::get<std::string>(m_dict[i].first); });
        if (place == m_dict.size())
            m_dict.emplace_back(std::string(key), std::move(value));
        else
            m_dict[place].second = std::move(value);
    }
    const Dict& dict() const { return m_dict; }
    // The members, leaving none but room for as many.
    Dict take() {
        Dict taken = std::move(m_dict);
        m_dict.reserve(taken.size());
        return taken;
    }

private:
    Dict m_dict;
    json::KeyPlaces m_places;
};

// Reads a program file's events straight into steps. The members of each element, and of its
// "angles", are gathered as a step mapping and read by step_from_dict; any other container counts
// only by its kind, the only thing that reading a step looks at. The first element that is no
// step is kept until the end of the text, since a fault of the text further on comes first.
class ProgramEvents {
public:
    explicit ProgramEvents(Program& program) : m_program(program) {}

    void null() { scalar(OtherKind{"NoneType"}); }
    void boolean(bool b) { scalar(b); }
    void number(const json::ParsedNumber& number) { scalar(number_from(number)); }
    void string(std::string_view text) { scalar(std::string(text)); }
    void key(std::string_view name) {
        if (reading()) m_key = name;
    }
    void start_object() {
        if (reading()) {
            switch (m_read) {
                case DOCUMENT: m_top_kind = "dict"; break;
                case ARRAY:
                    m_step.clear();
                    ++m_read;
                    break;
                case STEP:
                    if (m_key == "angles") {
                        m_angles.clear();
                        ++m_read;
                    } else {
                        m_step.set(m_key, Dict{});
                    }
                    break;
                default: m_angles.set(m_key, Dict{}); break;
            }
        }
        ++m_open;
    }
    void end_object(std::size_t) {
        --m_open;
        if (m_failure || m_read != m_open + 1) return;
        --m_read;
        if (m_read == ARRAY) {
            try {
                m_program.push_back(step_from_dict(m_step.dict()));
            } catch (...) {
                m_failure = std::current_exception();
            }
        } else {
            m_step.set("angles", m_angles.take());
        }
    }
    void start_array() {
        if (reading()) {
            switch (m_read) {
                case DOCUMENT: ++m_read; break;
                case ARRAY: not_a_step("list"); break;
                case STEP: m_step.set(m_key, OtherKind{"list"}); break;
                default: m_angles.set(m_key, OtherKind{"list"}); break;
            }
        }
        ++m_open;
    }
    void end_array(std::size_t) {
        --m_open;
        if (!m_failure && m_read == m_open + 1) --m_read;
    }

    // Throws what makes the text no program, once it has been read whole.
    void finish() const {
        if (!m_top_kind.empty())
            throw StepTypeError("a program file must hold a JSON array of steps, not '" + m_top_kind + "'");
        if (m_failure) std::rethrow_exception(m_failure);
    }

private:
    // How many of the open containers, from the outermost, are being read: none at the top of
    // the document, then the array of steps, a step, and its "angles".
    enum Level { DOCUMENT, ARRAY, STEP, ANGLES };

    bool reading() const { return !m_failure && m_open == m_read; }

    void scalar(DictValue value) {
        if (!reading()) return;
        switch (m_read) {
            case DOCUMENT: m_top_kind = kind_name(value); break;
            case ARRAY: not_a_step(kind_name(value)); break;
            case STEP: m_step.set(m_key, std::move(value)); break;
            default: m_angles.set(m_key, std::move(value)); break;
        }
    }
    void not_a_step(const std::string& kind) {
        m_failure =
            std::make_exception_ptr(StepTypeError("program step " + std::to_string(m_program.size() + 1) +
                                                  " must be a JSON object, not '" + kind + "'"));
    }

    Program& m_program;
    int m_open = 0;
    int m_read = DOCUMENT;
    // The key of the member whose value comes next.
    std::string m_key;
    Members m_step, m_angles;
    // The kind of a document that is not an array.
    std::string m_top_kind;
    std::exception_ptr m_failure;
};

// ---- the quick reading of the program file

// Reads a program file of the plain form: an array of objects whose keys are plain names and whose
// values are numbers, true or false, a plain step type name, or an object of plain joint keys and
// numbers. Gives up (returns false) at anything else, however valid, so that the exact reading
// decides about it: escapes, bytes beyond ASCII, null, NaN, long numbers, repeated keys, unknown
// or missing fields, values of the wrong kind, and every fault of the text.
class QuickReader {
public:
    explicit QuickReader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    bool read(Program& program) {
        if (!next_is('[')) return false;
        if (!next_is(']')) {
            do {
                if (!step(program)) return false;
            } while (next_is(','));
            if (!next_is(']')) return false;
        }
        skip_blanks();
        return m_at == m_end;
    }

private:
    struct Member {
        enum Kind { NUMBER, TRUTH, TEXT, ANGLES };
        std::string_view name;
        Kind kind = NUMBER;
        Number number;
        bool truth = false;
        std::string_view text;
    };
    // More members than any step type has (its fields and "type").
    static constexpr std::size_t MAX_MEMBERS = 8;
    // A number's text up to this long is neither refused by the reader as too big nor read
    // differently from the exact reading; longer ones are left to it.
    static constexpr std::ptrdiff_t MAX_NUMBER_LENGTH = 24;
    // Whole numbers of up to this many digits fit in 64 bits whatever they are.
    static constexpr std::ptrdiff_t MAX_SMALL_DIGITS = 18;

    void skip_blanks() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
    }
    bool next_is(char c) {
        skip_blanks();
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }
    bool word(std::string_view expected) {
        if (static_cast<std::size_t>(m_end - m_at) < expected.size() ||
            std::memcmp(m_at, expected.data(), expected.size()) != 0)
            return false;
        m_at += expected.size();
        return true;
    }
    // A string's characters, after its opening quote; only plain ones, which stand for themselves.
    bool text(std::string_view& out) {
        for (const char* const start = m_at; m_at != m_end; ++m_at) {
            const auto byte = static_cast<unsigned char>(*m_at);
            if (byte == '"') {
                out = {start, m_at++};
                return true;
            }
            if (byte == '\\' || byte < 0x20 || byte >= 0x80) return false;
        }
        return false;
    }
    // A number, with the value that json::number_of gives its text.
    bool number(Number& out) {
        const char* const start = m_at;
        const char* at = m_at;
        const auto digits = [&] {
            const char* const first = at;
            while (at != m_end && *at >= '0' && *at <= '9') ++at;
            return at - first;
        };
        const bool negative = at != m_end && *at == '-';
        if (negative) ++at;
        const char* const whole = at;
        if (at != m_end && *at == '0')
            ++at;
        else if (digits() == 0)
            return false;
        const char* const whole_end = at;
        bool integer = true;
        if (at != m_end && *at == '.') {
            ++at;
            integer = false;
            if (digits() == 0) return false;
        }
        if (at != m_end && (*at == 'e' || *at == 'E')) {
            ++at;
            integer = false;
            if (at != m_end && (*at == '+' || *at == '-')) ++at;
            const auto exponent = digits();
            if (exponent == 0 || exponent > 2) return false;
        }
        if (at - start > MAX_NUMBER_LENGTH) return false;
        if (integer && whole_end - whole <= MAX_SMALL_DIGITS) {
            std::int64_t value = 0;
            for (const char* d = whole; d != whole_end; ++d) value = value * 10 + (*d - '0');
            out = negative ? -value : value;
        } else if (double value; !integer && std::from_chars(start, at, value).ec == std::errc{}) {
            // What number_of does for a real, and it succeeds: this short a text is within range.
            out = value;
        } else {
            out = number_from(json::number_of({start, at}));
        }
        m_at = at;
        return true;
    }

    bool step(Program& program) {
        if (!next_is('{')) return false;
        m_count = 0;
        m_angles.clear();
        m_has_angles = false;
        if (!next_is('}')) {
            do {
                if (!member()) return false;
            } while (next_is(','));
            if (!next_is('}')) return false;
        }
        const Member* type = find("type");
        if (!type || type->kind != Member::TEXT) return false;
        const auto index = static_cast<std::size_t>(
            std::find(STEP_TYPES.begin(), STEP_TYPES.end(), type->text) - STEP_TYPES.begin());
        bool added = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((added = added || (I == index && add<std::variant_alternative_t<I, Step>>(program))), ...);
        }(std::make_index_sequence<std::variant_size_v<Step>>{});
        return added;
    }
    bool member() {
        if (m_count == MAX_MEMBERS) return false;
        Member& member = m_members[m_count++];
        if (!next_is('"') || !text(member.name) || !next_is(':')) return false;
        skip_blanks();
        if (m_at == m_end) return false;
        switch (*m_at) {
            case '"':
                ++m_at;
                member.kind = Member::TEXT;
                return text(member.text);
            case '{':
                ++m_at;
                member.kind = Member::ANGLES;
                return angles();
            case 't':
            case 'f':
                member.kind = Member::TRUTH;
                member.truth = *m_at == 't';
                return word(member.truth ? "true" : "false");
            default: member.kind = Member::NUMBER; return number(member.number);
        }
    }
    // The joints of "angles", after its opening brace. A joint given twice is left to the exact
    // reading, which merges repeated texts of a key before it merges the joints they name.
    bool angles() {
        if (m_has_angles) return false;
        m_has_angles = true;
        if (next_is('}')) return true;
        do {
            std::string_view key;
            if (!next_is('"') || !text(key) || !next_is(':')) return false;
            const JointKey joint = parse_joint_key(key);
            Number angle;
            skip_blanks();
            if (joint.kind != JointKey::Kind::Joint || find_joint(m_angles, joint.joint) || !number(angle))
                return false;
            m_angles.emplace_back(joint.joint, angle);
        } while (next_is(','));
        return next_is('}');
    }

    const Member* find(std::string_view name) const {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_members[i].name == name) return &m_members[i];
        return nullptr;
    }
    // The step of type S from the members, when they are its fields, each at most once, and its
    // type, all of the right kinds.
    template <class S>
    bool add(Program& program) {
        S step{};
        bool fits = true;
        std::size_t taken = 1;  // "type"
        for_each_field(step, [&](std::size_t, const FieldSpec& spec, auto& field) {
            const Member* given = find(spec.name);
            if (!given) {
                fits = fits && !spec.required;
                return;
            }
            ++taken;
            fits = fits && take(field, *given);
        });
        if (!fits || taken != m_count) return false;
        program.push_back(std::move(step));
        return true;
    }
    static bool take(Number& out, const Member& member) {
        if (member.kind != Member::NUMBER) return false;
        out = member.number;
        return true;
    }
    static bool take(bool& out, const Member& member) {
        if (member.kind != Member::TRUTH) return false;
        out = member.truth;
        return true;
    }
    bool take(AngleMap& out, const Member& member) const {
        if (member.kind != Member::ANGLES) return false;
        out = m_angles;
        return true;
    }

    const char* m_at;
    const char* const m_end;
    // The members of the step being read.
    std::array<Member, MAX_MEMBERS> m_members;
    std::size_t m_count = 0;
    // Its joints, when a member is an object.
    AngleMap m_angles;
    bool m_has_angles = false;
};

// A step of a file in the desk's layout takes about this many bytes, and growing a long program
// costs more than room reserved but never filled.
constexpr std::size_t STEP_BYTES = 64;

}  // namespace

bool operator==(const MoveJoint& a, const MoveJoint& b) {
    if (a.blend != b.blend || a.angles.size() != b.angles.size()) return false;
    return std::all_of(a.angles.begin(), a.angles.end(), [&](const auto& entry) {
        auto found = std::find_if(b.angles.begin(), b.angles.end(),
                                  [&](const auto& other) { return other.first == entry.first; });
        return found != b.angles.end() && found->second == entry.second;
    });
}

MissingKeyError::MissingKeyError(std::string key) : std::out_of_range(quoted(key)), m_key(std::move(key)) {}

std::string to_string(const Step& step) {
    std::string out(step_type_name(step));
    out += '(';
    std::visit(
        [&](const auto& s) {
            for_each_field(s, [&](std::size_t i, const FieldSpec& spec, const auto& member) {
                if (i > 0) out += ", ";
                out += spec.name;
                out += '=';
                out += text_of(member);
            });
        },
        step);
    out += ')';
    return out;
}

Dict step_to_dict(const Step& step) {
    Dict dict;
    std::visit(
        [&](const auto& s) {
            for_each_field(s, [&](std::size_t, const FieldSpec& spec, const auto& member) {
                dict.emplace_back(std::string(spec.name), dict_value_of(member));
            });
        },
        step);
    dict.emplace_back(std::string("type"), std::string(step_type_name(step)));
    return dict;
}

Step step_from_dict(const Dict& dict) {
    const DictValue* type = find_key(dict, "type");
    if (!type) throw MissingKeyError("type");
    std::size_t index = type_index(*type);
    return BUILDERS[index](dict, STEP_TYPES[index]);
}

std::string program_to_json(const Program& program) {
    std::size_t room = 2;
    for (const auto& step : program) room += room_for(step);
    json::LayoutWriter writer(room);
    writer.start_array();
    for (const auto& step : program) {
        writer.start_object();
        std::visit(
            [&](const auto& s) {
                for_each_field(s, [&](std::size_t, const FieldSpec& spec, const auto& member) {
                    writer.key(spec.name);
                    write_field(writer, member);
                });
            },
            step);
        writer.key("type");
        writer.string(step_type_name(step));
        writer.end_object();
    }
    writer.end_array();
    return writer.take();
}

Program program_from_json(std::string_view text) {
    Program program;
    program.reserve(text.size() / STEP_BYTES);
    if (detail::quick_program_from_json(text, program)) return program;
    program.clear();  // the room stays for the exact reading
    detail::exact_program_from_json(text, program);
    return program;
}

namespace detail {

bool quick_program_from_json(std::string_view text, Program& program) {
    return QuickReader(text).read(program);
}

void exact_program_from_json(std::string_view text, Program& program) {
    ProgramEvents events(program);
    json::read(text, events);
    events.finish();
}

}  // namespace detail

MoveJoint current_pose_as_step(std::span<const Number> servo_angles) {
    MoveJoint step;
    step.angles.reserve(servo_angles.size());
    for (std::size_t i = 0; i < servo_angles.size(); ++i)
        step.angles.emplace_back(static_cast<int>(i), servo_angles[i]);
    return step;
}

}  // namespace manipulator_sdk
