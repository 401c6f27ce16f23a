/*
 * Converts between Python objects and the library's numbers, step mappings, steps, programs and
 * joint tables. The Number caster is used by pybind11 for arguments, and directly by dict_value_of
 * and joint_table_of. A step mapping is walked recursively: dict_of calls dict_value_of for each
 * value, which calls dict_of again for a nested dict, and NestingLevel bounds the depth.
 * py_dict_of and py_value_of recurse the same way back. Text crosses both ways as UTF-8 with
 * surrogatepass, so lone surrogates survive the round trip.
 */
#include "conversions.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace pybind11::detail {

namespace {

// An int as a Number: an integer when it fits 64 bits, else the nearest real.
bool load_integer(PyObject* integer, manipulator_sdk::Number& out) {
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
    // -1 is also a valid result, so only -1 together with a pending error means failure. The error
    // is cleared and the load reports no match.
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    // Overflow is nonzero when the int does not fit 64 bits; for example, 2**63 goes on to become
    // the real 9.223372036854776e18.
    if (!overflow) {
        out = manipulator_sdk::Number(std::int64_t{value});
        return true;
    }
    // An int beyond the range of a double, such as 10**400, makes PyLong_AsDouble raise
    // OverflowError, which is cleared so that the load fails.
    double real = PyLong_AsDouble(integer);
    if (real == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = manipulator_sdk::Number(real);
    return true;
}

}  // namespace

// Exact int and float match even without conversion. bool passes PyLong_Check as an int subclass,
// so True loads as the integer 1.
bool type_caster<manipulator_sdk::Number>::load(handle src, bool convert) {
    PyObject* obj = src.ptr();
    if (PyLong_Check(obj)) return load_integer(obj, value);
    if (PyFloat_Check(obj)) {
        value = manipulator_sdk::Number(PyFloat_AS_DOUBLE(obj));
        return true;
    }
    // Without conversion, as in pybind11's first pass over overloads, nothing else matches.
    // complex passes PyNumber_Check but has no single real value.
    if (!convert || !PyNumber_Check(obj) || PyComplex_Check(obj)) return false;
    // An object with __index__, such as a numpy integer, keeps the integer kind. Others, such as
    // Decimal("1.5") or a Fraction, become a real through __float__.
    if (PyIndex_Check(obj)) {
        auto index = reinterpret_steal<object>(PyNumber_Index(obj));
        if (!index) {
            PyErr_Clear();
            return false;
        }
        return load_integer(index.ptr(), value);
    }
    auto real = reinterpret_steal<object>(PyNumber_Float(obj));
    if (!real) {
        PyErr_Clear();
        return false;
    }
    value = manipulator_sdk::Number(PyFloat_AS_DOUBLE(real.ptr()));
    return true;
}

// The Python kind follows the Number's kind, so 3 returns as int and 3.0 as float.
handle type_caster<manipulator_sdk::Number>::cast(const manipulator_sdk::Number& number, return_value_policy,
                                                  handle) {
    if (number.is_integer()) return PyLong_FromLongLong(number.as_integer());
    return PyFloat_FromDouble(number.as_double());
}

}  // namespace pybind11::detail

namespace manipulator_sdk::python {

namespace {

// One level of a nested mapping counted against Python's recursion limit: a mapping that holds
// itself, or nests deeper than the limit, raises RecursionError instead of exhausting the stack.
class NestingLevel {
public:
    // When the limit is exceeded, Py_EnterRecursiveCall sets RecursionError and returns nonzero. A
    // constructor that throws runs no destructor, so Leave is called only after a successful
    // Enter.
    NestingLevel() {
        if (Py_EnterRecursiveCall(" while converting a step mapping")) throw py::error_already_set();
    }
    // Copying would pair one Enter with two Leaves.
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    ~NestingLevel() { Py_LeaveRecursiveCall(); }
};

std::string kind_name(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// A joint index given as an int.
int joint_of(py::handle key) {
    // bool is an int subclass here, so True names joint 1.
    if (!PyLong_Check(key.ptr()))
        throw py::type_error("a joint index must be an int, not '" + kind_name(key) + "'");
    int overflow = 0;
    long long joint = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
    // The value must also fit an int. For example, 2**40 fits 64 bits but still raises ValueError.
    if (overflow || joint < std::numeric_limits<int>::min() || joint > std::numeric_limits<int>::max())
        throw py::value_error("joint index out of range: " + std::string(py::str(key)));
    return static_cast<int>(joint);
}

// Unlike joint_of, an int key is only limited to 64 bits here.
DictKey dict_key_of(py::handle key) {
    if (PyUnicode_Check(key.ptr())) return utf8_of(key);
    if (PyLong_Check(key.ptr())) {
        int overflow = 0;
        long long integer = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
        if (overflow) throw py::value_error("joint index out of range: " + std::string(py::str(key)));
        return std::int64_t{integer};
    }
    throw py::type_error("step mapping keys must be str or int, not '" + kind_name(key) + "'");
}

py::object py_value_of(const DictValue& value) {
    return std::visit(
        [](const auto& v) -> py::object {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Dict>) {
                return py_dict_of(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return str_of(v);
            } else if constexpr (std::is_same_v<T, OtherKind>) {
                // OtherKind keeps only a kind's name for the library's error, so no Python value
                // can be rebuilt from it.
                throw std::logic_error("a value of kind '" + v.name + "' has no Python form");
            } else {
                // The remaining alternatives go through py::cast, so a Number uses the caster
                // above.
                return py::cast(v);
            }
        },
        static_cast<const DictValue::variant&>(value));
}

// The alternatives are tried in the variant's order and the first isinstance match wins, which
// also accepts subclasses. The Step holds a copy of the wrapped object.
template <std::size_t I = 0>
std::optional<Step> step_alternative_of(py::handle value) {
    if constexpr (I == std::variant_size_v<Step>) {
        return std::nullopt;
    } else {
        using S = std::variant_alternative_t<I, Step>;
        if (py::isinstance<S>(value)) return Step{value.cast<const S&>()};
        return step_alternative_of<I + 1>(value);
    }
}

}  // namespace

std::string utf8_of(py::handle text) {
    auto bytes =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    if (!bytes) throw py::error_already_set();
    // The size is passed explicitly, so embedded NUL characters are kept.
    return {PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

py::str str_of(std::string_view bytes) {
    auto text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass"));
    if (!text) throw py::error_already_set();
    return text;
}

DictValue dict_value_of(py::handle value) {
    // bool is tested before the number caster, which would otherwise turn True into the integer 1.
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    if (PyUnicode_Check(value.ptr())) return utf8_of(value);
    if (PyDict_Check(value.ptr())) return dict_of(value);
    py::detail::make_caster<Number> number;
    if (number.load(value, true)) return py::detail::cast_op<Number>(number);
    // Anything left, such as None or a list, is kept as its kind's name, for example "NoneType".
    return OtherKind{kind_name(value)};
}

Dict dict_of(py::handle mapping) {
    if (!PyDict_Check(mapping.ptr()))
        throw py::type_error("a step mapping must be a dict, not '" + kind_name(mapping) + "'");
    // Each nested dict takes one level, released when dict_of returns or throws.
    NestingLevel level;
    // Converting a value may run its own Python code (__index__, __float__), which may change the
    // mapping: the walk goes over a snapshot of the items, which holds each key and value.
    const auto items = py::reinterpret_steal<py::list>(PyDict_Items(mapping.ptr()));
    if (!items) throw py::error_already_set();
    Dict dict;
    dict.reserve(items.size());
    for (const py::handle item : items) {
        const auto pair = py::reinterpret_borrow<py::tuple>(item);
        dict.emplace_back(dict_key_of(pair[0]), dict_value_of(pair[1]));
    }
    return dict;
}

py::dict py_dict_of(const Dict& dict) {
    py::dict out;
    for (const auto& [key, value] : dict) {
        const auto* name = std::get_if<std::string>(&key);
        py::object py_key =
            name ? py::object(str_of(*name)) : py::object(py::int_(std::get<std::int64_t>(key)));
        // Should the Dict hold a key twice, the later value wins, since each assignment replaces
        // the earlier one.
        out[py_key] = py_value_of(value);
    }
    return out;
}

std::optional<Step> step_of(py::handle value) { return step_alternative_of(value); }

py::object py_step_of(const Step& step) {
    return std::visit([](const auto& s) -> py::object { return py::cast(s); }, step);
}

Program program_of(py::handle sequence) {
    Program program;
    // Any iterable is accepted, not only a list.
    for (py::handle element : py::iter(sequence)) {
        auto step = step_of(element);
        // Elements are counted from 1. For example, a list whose second element is 5 raises
        // "program element 2 is not a program step: 5".
        if (!step)
            throw py::type_error("program element " + std::to_string(program.size() + 1) +
                                 " is not a program step: " + std::string(py::str(element)));
        program.push_back(std::move(*step));
    }
    return program;
}

kinematics::JointTable<Number> joint_table_of(py::handle mapping) {
    // Anything with items() is taken as a mapping, including a calibration table view.
    if (!py::hasattr(mapping, "items"))
        throw py::type_error("expected a mapping of joint index to angle, not '" + kind_name(mapping) + "'");
    kinematics::JointTable<Number> table;
    // A snapshot of the pairs, each held, since converting an angle may run Python code that
    // changes the mapping.
    for (const py::handle item : py::list(mapping.attr("items")())) {
        // An item that is not a tuple goes through tuple(), so a two-element list also passes the
        // size check.
        const py::tuple pair(py::reinterpret_borrow<py::object>(item));
        if (pair.size() != 2)
            throw py::type_error("a mapping's items must be (joint, angle) pairs, not '" + kind_name(item) +
                                 "'");
        py::detail::make_caster<Number> angle;
        if (!angle.load(pair[1], true))
            throw py::type_error("an angle must be a number, not '" + kind_name(pair[1]) + "'");
        // The table keeps the mapping's order, and no duplicate check happens here.
        table.emplace_back(joint_of(pair[0]), py::detail::cast_op<Number>(angle));
    }
    return table;
}

}  // namespace manipulator_sdk::python
