#pragma once
// How library values cross into Python and back: numbers keep their kind (int or float), step
// mappings become dicts, programs lists of step objects, joint tables dicts.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

#include "manipulator_sdk/calibration.h"
#include "manipulator_sdk/number.h"
#include "manipulator_sdk/program.h"

namespace pybind11::detail {

// Number <-> int or float. An int stays an integer (one beyond 64 bits becomes a real, as the
// file reader does); a float is a real; with conversion allowed, any other number-like object
// (a numpy scalar, Decimal, Fraction) is taken through __index__ or __float__. Texts are refused.
template <>
struct type_caster<manipulator_sdk::Number> {
    PYBIND11_TYPE_CASTER(manipulator_sdk::Number, const_name("int | float"));

    bool load(handle src, bool convert);
    static handle cast(const manipulator_sdk::Number& number, return_value_policy, handle);
};

}  // namespace pybind11::detail

namespace manipulator_sdk::python {

namespace py = pybind11;

// A str as UTF-8 bytes. A lone surrogate ("\udc00", which Python's JSON reader yields for that
// escape, as the library's does) keeps its three-byte form instead of failing the conversion.
std::string utf8_of(py::handle text);
// UTF-8 bytes as a str; the three-byte form of a lone surrogate gives the surrogate back.
py::str str_of(std::string_view bytes);

// A Python value as a step mapping's value: bool, int or float, str, a mapping (dict), or, for any
// other kind, only its kind's name so that the library can name it in its error.
DictValue dict_value_of(py::handle value);
// A Python mapping as a step mapping; keys must be str or int (TypeError otherwise).
Dict dict_of(py::handle mapping);
// A step mapping as a dict.
py::dict py_dict_of(const Dict& dict);

// The step object wrapped by `value`, or no value when it is not one of the five step types.
std::optional<Step> step_of(py::handle value);
// A step as the Python object of its type.
py::object py_step_of(const Step& step);
// A Python sequence of step objects as a program; TypeError naming the first element that is
// not a step.
Program program_of(py::handle sequence);

// A joint table as a dict in the table's order.
template <typename V>
py::dict py_dict_of(const kinematics::JointTable<V>& table) {
    py::dict out;
    for (const auto& [joint, value] : table) out[py::int_(joint)] = py::cast(value);
    return out;
}
// A Python mapping from joint index (int) to number as a joint table in the mapping's order.
kinematics::JointTable<Number> joint_table_of(py::handle mapping);

}  // namespace manipulator_sdk::python
