#include "manipulator_sdk/python/package.h"

#include <array>
#include <vector>

#include "bindings.h"

namespace manipulator_sdk::python {

namespace {

// The package's public names in their documented order, and the module each comes from.
struct PublicName {
    const char* name;
    const char* module;
};

constexpr std::array<PublicName, 15> PUBLIC_NAMES{{
    {"ArmController", "arm_controller"},
    {"BAUD_RATE", "arm_controller"},
    {"NUM_JOINTS", "arm_controller"},
    {"STEP_DEGREES", "arm_controller"},
    {"STEP_DELAY_S", "arm_controller"},
    {"kinematics", nullptr},
    {"Gripper", "motion_program"},
    {"MoveJoint", "motion_program"},
    {"MoveLine", "motion_program"},
    {"MovePTP", "motion_program"},
    {"ProgramPlayer", "motion_program"},
    {"ScriptAPI", "motion_program"},
    {"Wait", "motion_program"},
    {"program_from_json", "motion_program"},
    {"program_to_json", "motion_program"},
}};

// Refuses every use of an object whose constructor never ran (made with Cls.__new__(Cls)). The
// binding layer hands a method of such an object memory that it allocates on that first use and
// that no constructor has touched; this is the only allocation that goes through a class's
// operator_new, so refusing it there refuses exactly these objects.
void* refuse_unconstructed(std::size_t) {
    throw py::type_error(
        "the object was made without its constructor (Cls.__new__(Cls)); make it by calling its class");
}

// Every class of the package's modules refuses objects whose constructor never ran.
void refuse_unconstructed_objects(const std::vector<py::module_>& modules) {
    for (const py::module_& module : modules)
        for (const auto& [name, value] : py::reinterpret_borrow<py::dict>(module.attr("__dict__")))
            if (PyType_Check(value.ptr()))
                if (auto* info = py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())))
                    info->operator_new = refuse_unconstructed;
}

// A submodule that `import package.name` finds as well as attribute access does.
py::module_ submodule(py::module_& package, const char* name, const char* doc) {
    py::module_ sub = package.def_submodule(name, doc);
    py::module_::import("sys").attr("modules")[sub.attr("__name__")] = sub;
    return sub;
}

}  // namespace

void bind_package(py::module_& m) {
    m.doc() = R"doc(manipulator_sdk: the library of the educational robot arm.

Connect to the arm's board (ArmController), convert between tool poses, joint angles and servo
angles (kinematics), describe motion programs (MoveJoint, MovePTP, MoveLine, Gripper, Wait),
read and write program files (program_from_json, program_to_json), play them (ProgramPlayer) and
move the arm from a script (ScriptAPI). BAUD_RATE (115200) is the line speed, NUM_JOINTS (5) the
number of joints, and the board's ramp moves a joint STEP_DEGREES (2) degrees every
STEP_DELAY_S (0.012) seconds.

The modules arm_controller, kinematics and motion_program hold these names and a few more.)doc";

    bind_errors(m);
    py::module_ arm_controller =
        submodule(m, "arm_controller", R"doc(The serial protocol and the connection to the arm's board.

Constants: BAUD_RATE (115200), NUM_JOINTS (5), STEP_DEGREES (2 degrees per ramp step of the
board) and STEP_DELAY_S (0.012 s between ramp steps).)doc");
    py::module_ kinematics = submodule(m, "kinematics", R"doc(The arm's geometry and calibration.

Values read once, at import, from CALIBRATION_PATH (calibration.json beside the package):
L0_BASE (foot of the column to the shoulder axis), L1 (shoulder to elbow), L2 (elbow to wrist),
L3 (wrist to gripper tip), all in one unit; JOINT_ZERO_DEG (servo angle at which each joint's
angle is 0; save_calibration changes it), JOINT_SIGN (+1 or -1 per joint) and JOINT_SAFE_RANGE
((low, high) servo angles per joint; 0 to 180 for a joint it does not list). A missing or
misshapen file gives one warning line and the built-in values. Angles are in degrees.)doc");
    py::module_ motion_program =
        submodule(m, "motion_program", R"doc(Motion programs, the program player and the script object.

Constants of the player: HOME_SETTLE_S (2.5 s that ScriptAPI.home waits), TRAVEL_SLACK (1.1,
margin on the travel-time estimate), TRAJ_BLEND (0.5, share of it waited after a blended step),
JOINT_SETTLE_S (0.05 s added to that share), SEQ_SETTLE_S (0.4 s settle after arrival) and
FINAL_SETTLE_S (0.35 s settle at the end of a run).)doc");

    bind_arm_controller(arm_controller);
    bind_kinematics(kinematics);
    bind_program(motion_program);
    bind_player(motion_program);
    refuse_unconstructed_objects({m, arm_controller, kinematics, motion_program});

    py::list all;
    for (const auto& [name, module] : PUBLIC_NAMES) {
        if (module) m.attr(name) = m.attr(module).attr(name);
        all.append(name);
    }
    m.attr("__all__") = all;
}

}  // namespace manipulator_sdk::python
