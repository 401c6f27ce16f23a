#pragma once
// The Python package `manipulator_sdk` over the library, as one function that fills a module.
//
// Both ways of reaching the package use it: the extension module built for the interpreter
// (import manipulator_sdk from a directory on the path), and a program that embeds the
// interpreter and registers the package in its own process:
//
//     PYBIND11_EMBEDDED_MODULE(manipulator_sdk, m) { manipulator_sdk::python::bind_package(m); }
//
// (target manipulator_sdk_python_embedded does exactly that). An embedding program then shares
// its own library state with scripts, the calibration tables included, and can hand a script an
// object of its own, for instance its ScriptAPI as `arm`, shared with the script so that the
// program can end it when the script's run is over (ScriptAPI::end), whoever still holds it:
//
//     py::module_::import("manipulator_sdk");
//     globals["arm"] = py::cast(std::shared_ptr<ScriptAPI>(api));

#include <pybind11/pybind11.h>

namespace manipulator_sdk::python {

// Makes `m` the package: the submodules arm_controller, kinematics and motion_program
// (importable by their dotted names), the public names in their order with __all__, and the
// error translations. Loads the calibration tables if nothing has loaded them yet, from the path
// configured with kinematics::set_calibration_path.
void bind_package(pybind11::module_& m);

}  // namespace manipulator_sdk::python
