// Steps as mappings: step_to_dict and step_from_dict, with the errors that scripts know
// (KeyError, TypeError, ValueError) for a mapping that describes no step.

#include "program_dict.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "joint_table.h"
#include "program_fields.h"
#include "program_text.h"
#include "text_quoting.h"

namespace manipulator_sdk {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Clang before 17 deduces no template arguments for aggregates by itself.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The value of the last `name` key of a mapping, or null.
const DictValue* find_key(const Dict& dict, std::string_view name) {
    const DictValue* found = nullptr;
    for (const auto& [key, value] : dict) {
        const auto* text = std::get_if<std::string>(&key);
        if (text && *text == name) found = &value;
    }
    return found;
}

// A field's value as step_to_dict gives it: "angles" as a mapping with integer keys.
DictValue dict_value_of(const Number& n) { return n; }
DictValue dict_value_of(bool b) { return b; }
DictValue dict_value_of(const AngleMap& angles) {
    Dict copy;
    copy.reserve(angles.size());
    for (const auto& [joint, angle] : angles) copy.emplace_back(std::int64_t{joint}, angle);
    return copy;
}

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
    if (parsed.kind == JointKey::Kind::OutOfRange)
        throw StepValueError("joint index out of range: " + quoted(text));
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

}  // namespace

std::string kind_name(const DictValue& value) {
    return std::visit(
        Overloaded{[](const Number& n) -> std::string { return n.is_integer() ? "int" : "float"; },
                   [](bool) -> std::string { return "bool"; },
                   [](const std::string&) -> std::string { return "str"; },
                   [](const Dict&) -> std::string { return "dict"; },
                   [](const OtherKind& other) { return other.name; }},
        value);
}

MissingKeyError::MissingKeyError(std::string key) : std::out_of_range(quoted(key)), m_key(std::move(key)) {}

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

}  // namespace manipulator_sdk
