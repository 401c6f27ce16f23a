// The step types, their text form and mappings, and the program file, in motion_program.

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <initializer_list>

#include "bindings.h"
#include "conversions.h"
#include "json_errors.h"
#include "manipulator_sdk/program.h"

namespace manipulator_sdk::python {

namespace {

using Field = std::pair<const char*, py::handle>;

// A step built from Python values as the program file's reader builds it, so that a value of the
// wrong kind is refused with the same TypeError ("MovePTP() argument 'x' must be a number, not
// 'str'") and numbers keep their kind.
template <class S>
S build(const char* type, std::initializer_list<Field> fields) {
    // The step is assembled as the same key-value list a program file's object gives, so the
    // checks in step_from_dict are the only ones applied to the Python values.
    Dict dict;
    // One slot per field plus one for the "type" entry appended after the loop.
    dict.reserve(fields.size() + 1);
    // Fields go in the order the caller lists them; each Python value is converted by
    // dict_value_of, so an int stays an int and a float a float.
    for (const auto& [name, value] : fields) dict.emplace_back(std::string(name), dict_value_of(value));
    // "type" is added last, the same position step_to_dict gives it.
    dict.emplace_back(std::string("type"), std::string(type));
    // std::get throws std::bad_variant_access unless the step built is an S, so `type` must be the
    // name of S itself.
    return std::get<S>(step_from_dict(dict));
}

// The class of a step type with its text form (repr and str alike) and equality by fields.
template <class S>
py::class_<S> step_class(py::module_& m, const char* name, const char* doc) {
    // The class is returned by value so that callers keep chaining constructors and attributes
    // onto it.
    py::class_<S> cls(m, name, doc);
    // Both forms wrap the step in the Step variant so that one to_string serves every step type.
    cls.def(
           "__repr__", [](const S& step) { return to_string(Step{step}); }, "The step's text form.")
        .def(
            "__str__", [](const S& step) { return to_string(Step{step}); }, "The step's text form.")
        .def(py::self == py::self);
    // Equality is bound through S's own operator==, so two steps compare equal when their fields
    // do.
    return cls;
}

// Every constructor takes plain py::object arguments and hands them to build, so a wrong kind
// gives build's TypeError and not pybind11's mismatch of signatures.
void bind_steps(py::module_& m) {
    step_class<MoveJoint>(m, "MoveJoint", R"doc(Step that commands servo angles directly, without kinematics.

MoveJoint(angles, blend=False): `angles` maps joint indices to servo angles in degrees, in the
order in which the joints are sent; any subset of the joints, also none. With `blend` true the
player does not wait for arrival after the step. Text form:
"MoveJoint(angles={0: 90, 1: 90}, blend=False)".)doc")
        .def(py::init([](py::object angles, py::object blend) {
                 // `angles` is passed on unconverted; build turns it into the step's ordered joint
                 // map.
                 return build<MoveJoint>("MoveJoint", {{"angles", angles}, {"blend", blend}});
             }),
             py::arg("angles"), py::arg("blend") = false)
        .def_property_readonly(
            "angles", [](const MoveJoint& s) { return py_dict_of(s.angles); },
            "A new dict {joint: servo angle} in the step's order.")
        .def_readonly("blend", &MoveJoint::blend, "True when the player does not wait for arrival.");

    // The defaults below are Python floats, so an omitted phi reads 180.0 in the text form while a
    // given int such as 130 stays 130.
    step_class<MovePTP>(m, "MovePTP",
                        R"doc(Step that reaches a tool pose through one inverse-kinematics solution.

MovePTP(x, y, z, phi=180.0): the gripper tip's target position in the unit of the link lengths
and the gripper's direction from the vertical in degrees (180 points straight down). Text form:
"MovePTP(x=130, y=0, z=90, phi=180.0)".)doc")
        .def(py::init([](py::object x, py::object y, py::object z, py::object phi) {
                 // Four fields in declaration order, matching the order step_to_dict reports them.
                 return build<MovePTP>("MovePTP", {{"x", x}, {"y", y}, {"z", z}, {"phi", phi}});
             }),
             py::arg("x"), py::arg("y"), py::arg("z"), py::arg("phi") = 180.0)
        .def_readonly("x", &MovePTP::x, "Target x of the gripper tip.")
        .def_readonly("y", &MovePTP::y, "Target y of the gripper tip.")
        .def_readonly("z", &MovePTP::z, "Target height of the gripper tip.")
        .def_readonly("phi", &MovePTP::phi, "Gripper direction from the vertical, in degrees.");

    // Same pattern as MovePTP with a fifth field, the point spacing.
    step_class<MoveLine>(m, "MoveLine",
                         R"doc(Step that moves the gripper tip along a straight line to a tool pose.

MoveLine(x, y, z, phi=180.0, step=0.4): the end point in the unit of the link lengths, the
gripper's direction there in degrees, and the spacing of the line's intermediate points. Text
form: "MoveLine(x=130.0, y=0.0, z=90.0, phi=180.0, step=0.4)".)doc")
        .def(py::init([](py::object x, py::object y, py::object z, py::object phi, py::object step) {
                 // With only x, y and z given, phi and step arrive as 180.0 and 0.4 and keep their
                 // float kind.
                 return build<MoveLine>("MoveLine",
                                        {{"x", x}, {"y", y}, {"z", z}, {"phi", phi}, {"step", step}});
             }),
             py::arg("x"), py::arg("y"), py::arg("z"), py::arg("phi") = 180.0, py::arg("step") = 0.4)
        .def_readonly("x", &MoveLine::x, "End x of the line.")
        .def_readonly("y", &MoveLine::y, "End y of the line.")
        .def_readonly("z", &MoveLine::z, "End height of the line.")
        .def_readonly("phi", &MoveLine::phi, "Gripper direction at the end, in degrees.")
        .def_readonly("step", &MoveLine::step, "Spacing of the line's points.");

    // The single field is the whole-degree servo angle.
    step_class<Gripper>(m, "Gripper", R"doc(Step that sets the gripper's servo angle (joint 4).

Gripper(angle): the servo angle in whole degrees. Text form: "Gripper(angle=60)".)doc")
        .def(py::init([](py::object angle) {
                 // A float angle is passed on as it is, for build to accept or refuse.
                 return build<Gripper>("Gripper", {{"angle", angle}});
             }),
             py::arg("angle"))
        .def_readonly("angle", &Gripper::angle, "Servo angle of the gripper, in degrees.");

    // Wait carries one field, the pause length.
    step_class<Wait>(m, "Wait", R"doc(Step that pauses the program.

Wait(seconds): the length of the pause. Text form: "Wait(seconds=1.5)".)doc")
        .def(py::init([](py::object seconds) {
                 // The one-field list still gains "type" in build.
                 return build<Wait>("Wait", {{"seconds", seconds}});
             }),
             py::arg("seconds"))
        .def_readonly("seconds", &Wait::seconds, "Length of the pause, in seconds.");

    // This must come after the classes above: m.attr raises for any name in STEP_TYPES not yet
    // bound on the module.
    py::dict step_types;
    // Each name maps to the class object itself, e.g. "Wait" to the Wait class.
    for (auto name : STEP_TYPES) step_types[py::str(std::string(name))] = m.attr(std::string(name).c_str());
    m.attr("_STEP_TYPES") = step_types;
}

}  // namespace

// The step classes are registered before the functions, whose results are steps converted to those
// classes.
void bind_program(py::module_& m) {
    bind_steps(m);

    m.def(
        "step_to_dict",
        [](const py::object& step) {
            // An empty result means the object is none of the step classes.
            auto s = step_of(step);
            // The message shows the refused object's str, e.g. "needs a program step, not 5".
            if (!s)
                throw py::type_error("step_to_dict() needs a program step, not " +
                                     std::string(py::str(step)));
            // The ordered C++ dict becomes a fresh Python dict, so changing it does not touch the
            // step.
            return py_dict_of(step_to_dict(*s));
        },
        py::arg("step"),
        R"doc(Return the step's fields as a new dict in declaration order, followed by "type": the type's name.

MovePTP(130, 0, 90) gives {'x': 130, 'y': 0, 'z': 90, 'phi': 180.0, 'type': 'MovePTP'}.)doc");
    // dict_of copies the Python dict first, which is why `d` is left unchanged.
    m.def(
        "step_from_dict", [](const py::object& d) { return py_step_of(step_from_dict(dict_of(d))); },
        py::arg("d"),
        R"doc(Return the step that a dict describes, as program files hold it; `d` is not changed.

"type" names the step type, the other keys its fields; fields with a default may be missing.
Joint keys of "angles" may be ints or integer texts ("1"). Raise KeyError when "type" or
"angles" is missing or "type" names no step type, TypeError for a missing or unknown field or a
value of the wrong kind, ValueError for a joint key that is not an integer.)doc");
    // program_of converts the Python sequence to steps before any text is made.
    m.def(
        "program_to_json", [](const py::object& program) { return program_to_json(program_of(program)); },
        py::arg("program"),
        R"doc(Return the program file's text of a sequence of steps.

A JSON array with every step as an object holding all its fields and "type" last, indented by
two spaces, non-ASCII characters unescaped; the empty program is "[]".)doc");
    m.def(
        "program_from_json",
        [](const std::string& text) {
            // The list is built only after program_from_json has returned every step, so a failure
            // leaves no partial list.
            try {
                py::list steps;
                for (const auto& step : program_from_json(text)) steps.append(py_step_of(step));
                return steps;
            } catch (const JsonParseError& e) {
                // The parse error becomes a json.JSONDecodeError instance carrying the whole text,
                // set as the pending Python error.
                PyErr_SetObject(json_decode_error_type().ptr(), json_decode_error(e, py::str(text)).ptr());
                // error_already_set picks up the error just set, so Python sees
                // json.JSONDecodeError rather than a generic RuntimeError.
                throw py::error_already_set();
            }
        },
        py::arg("text"),
        R"doc(Return the list of steps that a program file's text holds.

The steps are returned only when every one of them could be read. Raise json.JSONDecodeError for a
text that is not JSON, TypeError when it is not an array of step objects, and what
step_from_dict raises for a step.)doc");
    // pybind11's stl conversion accepts any sequence of numbers here, e.g. [90, 45] gives angles
    // {0: 90, 1: 45}.
    m.def(
        "current_pose_as_step",
        [](const std::vector<Number>& servo_angles) { return current_pose_as_step(servo_angles); },
        py::arg("servo_angles"),
        "Return a MoveJoint that maps the positions 0, 1, 2, ... of a sequence of servo angles to its "
        "values.");
}

}  // namespace manipulator_sdk::python
