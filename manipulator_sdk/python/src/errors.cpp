// The Python kinds of the library's errors. pybind11 alone would turn a lookup error into
// IndexError and a port or file error into RuntimeError; scripts expect KeyError and OSError.

#include <cerrno>
#include <system_error>
#include <utility>

#include "bindings.h"
#include "conversions.h"
#include "json_errors.h"
#include "manipulator_sdk/json_error.h"
#include "manipulator_sdk/program.h"
#include "manipulator_sdk/program_player.h"

namespace manipulator_sdk::python {

namespace {

void set_error(PyObject* kind, py::handle value) { PyErr_SetObject(kind, value.ptr()); }

// OSError(errno, text) becomes the matching subclass (FileNotFoundError, PermissionError, ...)
// when the code is a system one.
void set_os_error(const std::system_error& e) {
    const auto& category = e.code().category();
    if (category == std::generic_category() || category == std::system_category())
        set_error(PyExc_OSError, py::make_tuple(e.code().value(), e.what()));
    else
        set_error(PyExc_OSError, py::str(e.what()));
}

void translate(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const MissingKeyError& e) {
        // The key itself, not its quoted form: KeyError adds the quotes when printed. A "type"
        // from a file may be a lone surrogate, which only str_of turns back into a str.
        set_error(PyExc_KeyError, str_of(e.key()));
    } catch (const StepTypeError& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const JsonParseError& e) {
        set_error(json_decode_error_type().ptr(), json_decode_error(e, py::none()));
    } catch (const DivisionByZero& e) {
        PyErr_SetString(PyExc_ZeroDivisionError, e.what());
    } catch (const std::out_of_range& e) {
        // A table lookup that names a joint without an entry.
        set_error(PyExc_KeyError, py::str(e.what()));
    } catch (const std::system_error& e) {
        set_os_error(e);
    }
}

}  // namespace

void bind_errors(py::module_&) { py::register_local_exception_translator(translate); }

}  // namespace manipulator_sdk::python
