// The module kinematics: conversions between tool poses, joint angles and servo angles, and the
// calibration values.

#include <pybind11/stl.h>

#include <functional>
#include <utility>

#include "bindings.h"
#include "conversions.h"
#include "manipulator_sdk/kinematics.h"

namespace manipulator_sdk::python {

namespace {

namespace kin = kinematics;

// A read-only, always current view of one of the library's calibration tables. The zero angles
// change with save_calibration(), and a plain dict would go stale; a view also keeps scripts from
// changing a table that the library would not see.
class TableView {
public:
    // The function builds a fresh dict from the library's table on every call.
    explicit TableView(std::function<py::dict()> snapshot) : m_snapshot(std::move(snapshot)) {}

    // The table's content now, as a new dict in the table's order.
    py::dict snapshot() const { return m_snapshot(); }

private:
    // It is called on every access, so each access reads the table as it is at that moment.
    std::function<py::dict()> m_snapshot;
};

// The order is (x, y, z, phi), the same order the forward_kinematics docstring names.
py::tuple tuple_of(const kin::Pose& pose) { return py::make_tuple(pose.x, pose.y, pose.z, pose.phi); }

py::tuple tuple_of(const kin::JointAngles& theta) {
    return py::make_tuple(theta[0], theta[1], theta[2], theta[3]);
}

// Each joint's (low, high) pair becomes a tuple. This is rebuilt on each view access, like the
// other tables.
py::dict safe_ranges() {
    py::dict out;
    for (const auto& [joint, range] : kin::JOINT_SAFE_RANGE())
        out[py::int_(joint)] = py::make_tuple(range.first, range.second);
    return out;
}

// The Python kind Unreachable, made once per process and never released: error translation may
// need it until the very end.
PyObject* unreachable_kind = nullptr;

// The kind is created on the first call only. A later binding of the package reuses it, keeping
// the name taken from the first module, for example "manipulator_sdk.Unreachable". The new
// reference from PyErr_NewExceptionWithDoc is never released.
void bind_unreachable(py::module_& m) {
    if (!unreachable_kind) {
        std::string name = py::str(m.attr("__name__")).cast<std::string>() + ".Unreachable";
        unreachable_kind = PyErr_NewExceptionWithDoc(name.c_str(),
                                                     "A tool pose out of the arm's reach (a ValueError); its "
                                                     "text names the pose and the wrist distance.",
                                                     PyExc_ValueError, nullptr);
        if (!unreachable_kind) throw py::error_already_set();
    }
    m.attr("Unreachable") = py::handle(unreachable_kind);
    // The translator is registered for this module only. Because the kind derives from ValueError,
    // a script's "except ValueError" also catches it.
    py::register_local_exception_translator([](std::exception_ptr error) {
        try {
            std::rethrow_exception(std::move(error));
        } catch (const kin::Unreachable& e) {
            PyErr_SetString(unreachable_kind, e.what());
        }
    });
}

// A sequence of servo angles, refusing anything else with TypeError.
std::vector<Number> angle_sequence_of(py::handle sequence) {
    // pybind11's sequence caster refuses str and bytes and needs every element to load as a
    // Number. For example, [90, 45.5] passes, while "abc" or a set raises the TypeError below.
    py::detail::make_caster<std::vector<Number>> angles;
    if (!angles.load(sequence, true))
        throw py::type_error("servo_angles must be a mapping or a sequence of numbers, not '" +
                             std::string(py::str(py::type::handle_of(sequence).attr("__name__"))) + "'");
    return py::detail::cast_op<std::vector<Number>>(std::move(angles));
}

// Every method takes a fresh snapshot, so two calls may see different contents if the calibration
// changed in between.
void bind_table_view(py::module_& m) {
    py::class_<TableView>(m, "_JointTable", R"doc(A read-only mapping from joint index to a calibration value.

It always shows the library's table as it is now; dict(table) makes a copy.)doc")
        .def("__getitem__",
             [](const TableView& t, const py::object& key) {
                 // A missing key raises the dict's own KeyError when the item is read.
                 py::dict table = t.snapshot();
                 return py::object(table[key]);
             })
        .def("__iter__", [](const TableView& t) { return py::iter(t.snapshot()); })
        .def("__len__", [](const TableView& t) { return py::len(t.snapshot()); })
        .def("__contains__", [](const TableView& t, py::object key) { return t.snapshot().contains(key); })
        .def(
            "keys", [](const TableView& t) { return t.snapshot().attr("keys")(); }, "The joint indices.")
        .def(
            "values", [](const TableView& t) { return t.snapshot().attr("values")(); }, "The values.")
        .def(
            "items", [](const TableView& t) { return t.snapshot().attr("items")(); },
            "The (joint, value) pairs.")
        .def(
            "get",
            [](const TableView& t, const py::object& key, const py::object& fallback) {
                return t.snapshot().attr("get")(key, fallback);
            },
            py::arg("key"), py::arg("default") = py::none(), "The value of joint `key`, or `default`.")
        .def("__eq__",
             [](const TableView& t, py::object other) {
                 // A view compared with a view compares both snapshots. Compared with a dict, it
                 // compares contents, so view == dict(view) holds.
                 if (py::isinstance<TableView>(other)) other = other.cast<const TableView&>().snapshot();
                 return t.snapshot().equal(other);
             })
        .def("__repr__", [](const TableView& t) { return py::repr(t.snapshot()); });
    // This is a virtual subclass registration: isinstance(view, Mapping) becomes true, but no
    // Mapping mixin methods are added.
    py::module_::import("collections.abc").attr("Mapping").attr("register")(m.attr("_JointTable"));
}

}  // namespace

void bind_kinematics(py::module_& m) {
    bind_unreachable(m);
    bind_table_view(m);

    // Reading the values loads the calibration file, once, here at import.
    m.attr("CALIBRATION_PATH") = kin::calibration_path();
    // The lambdas rebuild the dict on each access, so a zero angle changed by save_calibration
    // shows at once.
    m.attr("JOINT_ZERO_DEG") = TableView([] { return py_dict_of(kin::JOINT_ZERO_DEG()); });
    m.attr("JOINT_SIGN") = TableView([] { return py_dict_of(kin::JOINT_SIGN()); });
    m.attr("JOINT_SAFE_RANGE") = TableView(safe_ranges);
    // The link lengths are plain numbers copied here once, unlike the tables, which are read live.
    m.attr("L0_BASE") = kin::L0_BASE();
    m.attr("L1") = kin::L1();
    m.attr("L2") = kin::L2();
    m.attr("L3") = kin::L3();

    m.def(
        "forward_kinematics",
        [](double theta0, double theta1, double theta2, double theta3) {
            // The angles are taken as double, so an int argument is converted to a float.
            return tuple_of(kin::forward_kinematics(theta0, theta1, theta2, theta3));
        },
        py::arg("theta0"), py::arg("theta1"), py::arg("theta2"), py::arg("theta3"),
        R"doc(Return the tool pose (x, y, z, phi) of the joint angles theta0 to theta3, in degrees.

x, y and z are the gripper tip's position in the unit of the link lengths; phi is the gripper's
direction from the vertical in degrees (0 up, 180 straight down), never reduced to a range.)doc");
    m.def(
        "inverse_kinematics",
        [](double x, double y, double z, Number phi, bool elbow_up) {
            return tuple_of(kin::inverse_kinematics(x, y, z, phi, elbow_up));
        },
        py::arg("x"), py::arg("y"), py::arg("z"), py::arg("phi"), py::arg("elbow_up") = true,
        R"doc(Return the joint angles (theta0, theta1, theta2, theta3) in degrees that reach a tool pose.

`elbow_up` false gives the mirrored elbow. Raise Unreachable when the wrist point lies out of the
arm's reach, and ValueError when a coordinate or `phi` is NaN or infinite.)doc");
    m.def(
        "joint_angles_to_servo",
        [](double theta0, double theta1, double theta2, double theta3) {
            // The result is converted explicitly to a JointTable<int> before it becomes a dict.
            return py_dict_of(
                kin::JointTable<int>(kin::joint_angles_to_servo(theta0, theta1, theta2, theta3)));
        },
        py::arg("theta0"), py::arg("theta1"), py::arg("theta2"), py::arg("theta3"),
        R"doc(Return the whole servo angles of joints 0 to 3 as a dict {0: ..., 1: ..., 2: ..., 3: ...}.

Each angle is JOINT_ZERO_DEG + JOINT_SIGN x theta, clamped into JOINT_SAFE_RANGE (0 to 180 for a
joint it does not list; a cut of more than half a degree prints a line) and rounded half to even.
Raise KeyError for a joint without a zero angle and ValueError for a NaN or infinite angle.)doc");
    m.def(
        "servo_to_joint_angles",
        [](const py::object& servo_angles) {
            // The presence of items() decides the path, so a dict or a table view is read as
            // joint: angle pairs. Anything else must be a sequence, whose element i is joint i.
            if (py::hasattr(servo_angles, "items"))
                return py_dict_of(kin::servo_to_joint_angles(joint_table_of(servo_angles)));
            return py_dict_of(kin::servo_to_joint_angles(angle_sequence_of(servo_angles)));
        },
        py::arg("servo_angles"),
        R"doc(Return the joint angles of servo angles as a dict {joint: angle in degrees}, in the input's order.

`servo_angles` is a mapping {joint: servo angle} or a sequence whose element i is joint i's
servo angle. Nothing is clamped or rounded. Raise KeyError for a joint without a zero angle or a
sign (joints beyond 3).)doc");
    m.def(
        "save_calibration",
        [](const py::object& new_zero_deg) { kin::save_calibration(joint_table_of(new_zero_deg)); },
        py::arg("new_zero_deg"),
        R"doc(Merge {joint: servo angle} into JOINT_ZERO_DEG and write the zero angles into CALIBRATION_PATH.

The servo angles are those at which the joints stand straight. The new values take effect at once
and stay in effect even when writing fails. The file's other content is kept; a missing file is
created. Raise OSError when the file cannot be read or written, json.JSONDecodeError when it is not
JSON and ValueError when its top level is not an object; such a file is left as it was.)doc");
}

}  // namespace manipulator_sdk::python
