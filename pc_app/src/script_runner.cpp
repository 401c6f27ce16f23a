#include "script_runner.h"

#include <pybind11/embed.h>

#include <cstdio>
#include <stdexcept>

#include "manipulator_sdk/script_api.h"

namespace manipulator_desk {

namespace py = pybind11;

namespace {

// The error's own text, as str() gives it, without its type name; the interpreter's full report
// when even that fails.
std::string error_text(const py::error_already_set& error) {
    try {
        return py::str(error.value()).cast<std::string>();
    } catch (const py::error_already_set&) {
        return error.what();
    }
}

// What a script printed reaches standard output now, not at an exit that never flushes it.
void flush_standard_streams() {
    for (const char* stream : {"stdout", "stderr"}) {
        try {
            py::module_::import("sys").attr(stream).attr("flush")();
        } catch (const py::error_already_set&) {
            // A script may have replaced the stream by something that cannot flush.
        }
    }
}

}  // namespace

void start_python() {
    static bool started = false;
    if (started) return;
    // Scripts and their files are UTF-8 whatever the process's locale: in Python's UTF-8 mode the
    // standard streams and open() without an encoding use UTF-8 even under the C locale of a
    // service or a bare environment, where they would otherwise be ASCII. The desk owns the
    // process's locale, so the interpreter leaves it as it is.
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.isolated = 0;
    preconfig.use_environment = 1;
    preconfig.configure_locale = 0;
    preconfig.utf8_mode = 1;
    const PyStatus status = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(status))
        throw std::runtime_error(PyStatus_IsError(status) ? status.err_msg
                                                          : "Python's pre-initialisation failed");

    // As pybind11's own start, the environment's PYTHON* variables included, except that the
    // window owns the signals: Python's handler for Ctrl+C would only act on the main thread's
    // Python code, which never runs.
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.isolated = 0;
    config.use_environment = 1;
    config.install_signal_handlers = 0;
    py::initialize_interpreter(&config);
    // Given up for good, so that a run thread can take it; never destroyed.
    new py::gil_scoped_release;
    started = true;
}

std::optional<std::string> run_python_script(const std::string& code,
                                             std::unique_ptr<manipulator_sdk::ScriptAPI> arm) {
    py::gil_scoped_acquire gil;
    std::optional<std::string> outcome;
    try {
        // The import registers the package's types, ScriptAPI among them, before the cast.
        py::module_::import("manipulator_sdk");
        py::module_ builtins = py::module_::import("builtins");
        py::dict globals;
        globals["__builtins__"] = builtins;
        globals["arm"] = py::cast(std::move(arm));
        // Compiled by the interpreter's own compile(), so that its errors name the script's lines
        // as the student numbers them.
        const py::object compiled = builtins.attr("compile")(py::str(code), "<string>", "exec");
        const auto result =
            py::reinterpret_steal<py::object>(PyEval_EvalCode(compiled.ptr(), globals.ptr(), globals.ptr()));
        if (!result) throw py::error_already_set();
        outcome = "Скрипт выполнен.";
    } catch (const py::error_already_set& error) {
        if (error.matches(PyExc_Exception)) {
            outcome = "Ошибка в скрипте: " + error_text(error);
        } else if (!error.matches(PyExc_SystemExit)) {
            std::fprintf(stderr, "manipulator_desk: script ended by %s\n", error.what());
        }
    }
    flush_standard_streams();
    return outcome;
}

}  // namespace manipulator_desk
