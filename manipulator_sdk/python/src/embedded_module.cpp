// The package registered in a program that embeds the interpreter, so that its scripts import
// the program's own library. The program chooses the calibration file before the import.

#include <pybind11/embed.h>

#include "manipulator_sdk/python/package.h"

PYBIND11_EMBEDDED_MODULE(manipulator_sdk, m) { manipulator_sdk::python::bind_package(m); }
