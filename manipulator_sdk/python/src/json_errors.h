#pragma once
// A JSON parse error of the library as Python's json.JSONDecodeError, so that scripts catch it as
// they catch the json module's own.

#include <pybind11/pybind11.h>

#include "manipulator_sdk/json_error.h"

namespace manipulator_sdk::python {

namespace py = pybind11;

// json.JSONDecodeError.
py::object json_decode_error_type();
// An instance whose msg, pos, lineno and colno are the error's; `doc` is the parsed text when the
// caller has it, else None.
py::object json_decode_error(const JsonParseError& error, py::object doc);

}  // namespace manipulator_sdk::python
