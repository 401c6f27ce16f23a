#pragma once
// The binding functions that bind_package puts together, one per module of the package.

#include <pybind11/pybind11.h>

namespace manipulator_sdk::python {

namespace py = pybind11;

// Python exception kinds for the library's errors (KeyError, TypeError, OSError, ...).
void bind_errors(py::module_& package);
// Event and LineQueue, the thread-safe types behind the controller's events and queue.
void bind_sync(py::module_& arm_controller);
// The protocol functions and constants and ArmController.
void bind_arm_controller(py::module_& arm_controller);
// The kinematics functions, the calibration values and Unreachable.
void bind_kinematics(py::module_& kinematics);
// The step types, their mappings and the program file.
void bind_program(py::module_& motion_program);
// ProgramPlayer, ScriptAPI and the player's constants.
void bind_player(py::module_& motion_program);

}  // namespace manipulator_sdk::python
