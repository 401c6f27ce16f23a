#pragma once
// The binding functions that bind_package puts together, one per module of the package; each adds
// its names to the module `m` that bind_package gives it.

#include <pybind11/pybind11.h>

namespace manipulator_sdk::python {

namespace py = pybind11;

// Python exception kinds for the library's errors (KeyError, TypeError, OSError, ...).
void bind_errors(py::module_& package);
// Event and LineQueue, the thread-safe types behind the controller's events and queue.
void bind_sync(py::module_& m);
// The protocol functions and constants and ArmController.
void bind_arm_controller(py::module_& m);
// The kinematics functions, the calibration values and Unreachable.
void bind_kinematics(py::module_& m);
// The step types, their mappings and the program file.
void bind_program(py::module_& m);
// ProgramPlayer, ScriptAPI and the player's constants.
void bind_player(py::module_& m);

}  // namespace manipulator_sdk::python
