#pragma once
// The fields of the step types, listed once: their names, in declaration order, and whether a step
// mapping must give them. The text form, the mappings, the writer and the quick reader all walk
// these tables.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "manipulator_sdk/program.h"

namespace manipulator_sdk {

// A field of a step type, in declaration order: its name and whether a mapping must give it.
struct FieldSpec {
    std::string_view name;
    bool required;
};

// Each step type's fields.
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

}  // namespace manipulator_sdk
