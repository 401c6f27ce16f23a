#include "script_runner.h"

#include <pybind11/embed.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "manipulator_sdk/console.h"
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

// A standard stream as the interpreter set it up, and what it takes to open one like it over
// the same file descriptor.
struct StandardStream {
    // Its names in sys.
    const char* name = nullptr;
    const char* original_name = nullptr;
    // The stream in use; None when the process started without it.
    py::object stream;
    // -1 when there is no stream to open anew.
    int fd = -1;
    const char* binary_mode = nullptr;
    // Opens the file descriptor without buffering when the interpreter did (python -u).
    bool unbuffered = false;
    py::object encoding, errors;
    bool line_buffering = false;
    bool write_through = false;
};

// What every run starts from, noted when the interpreter starts. Kept, like the interpreter, for
// the rest of the process, and used with the interpreter lock only.
struct CleanState {
    py::module_ builtins;
    // The built-in names and their values.
    py::dict builtin_names;
    // The package and its modules by their names in sys.modules.
    py::dict package_modules;
    std::vector<StandardStream> streams;
    // What opens a stream anew, taken before any script could replace it.
    py::object io_open;
    py::object text_wrapper;
};

CleanState* clean_state = nullptr;

StandardStream noted_stream(const char* name, const char* original_name, int fd, const char* binary_mode) {
    StandardStream noted;
    noted.name = name;
    noted.original_name = original_name;
    noted.stream = py::reinterpret_borrow<py::object>(PySys_GetObject(name));
    if (!noted.stream || noted.stream.is_none()) return noted;
    noted.fd = fd;
    noted.binary_mode = binary_mode;
    noted.unbuffered = py::isinstance(noted.stream.attr("buffer"), py::module_::import("io").attr("FileIO"));
    noted.encoding = noted.stream.attr("encoding");
    noted.errors = noted.stream.attr("errors");
    noted.line_buffering = noted.stream.attr("line_buffering").cast<bool>();
    noted.write_through = noted.stream.attr("write_through").cast<bool>();
    return noted;
}

bool is_closed(const py::object& stream) {
    try {
        return py::bool_(stream.attr("closed"));
    } catch (const py::error_already_set&) {
        // Detached from its buffer.
        return true;
    }
}

// The stream of `noted`, opened anew when a script has closed it.
const py::object& usable_stream(const CleanState& state, StandardStream& noted) {
    if (noted.fd < 0 || !is_closed(noted.stream)) return noted.stream;
    py::object buffer =
        state.io_open(noted.fd, noted.binary_mode, py::arg("buffering") = noted.unbuffered ? 0 : -1,
                      py::arg("closefd") = false);
    noted.stream =
        state.text_wrapper(buffer, py::arg("encoding") = noted.encoding, py::arg("errors") = noted.errors,
                           py::arg("newline") = "\n", py::arg("line_buffering") = noted.line_buffering,
                           py::arg("write_through") = noted.write_through);
    noted.stream.attr("mode") = std::string(1, noted.binary_mode[0]);
    return noted.stream;
}

// Sets back the built-in names, the package's entries in sys.modules and the standard streams.
void restore_clean_state(CleanState& state) {
    auto check = [](int status) {
        if (status != 0) throw py::error_already_set();
    };
    const py::dict names = state.builtins.attr("__dict__");
    for (const py::handle name : py::list(names.attr("keys")()))
        if (!state.builtin_names.contains(name)) check(PyDict_DelItem(names.ptr(), name.ptr()));
    check(PyDict_Update(names.ptr(), state.builtin_names.ptr()));
    check(PyDict_Update(PyImport_GetModuleDict(), state.package_modules.ptr()));
    for (StandardStream& noted : state.streams) {
        const py::object& stream = usable_stream(state, noted);
        check(PySys_SetObject(noted.name, stream.ptr()));
        check(PySys_SetObject(noted.original_name, stream.ptr()));
    }
}

// Notes what every run starts from; the package is imported first, which also registers its
// types, ScriptAPI among them, for the casts of later runs.
CleanState* note_clean_state() {
    auto* state = new CleanState;
    py::module_::import("manipulator_sdk");
    state->builtins = py::module_::import("builtins");
    state->builtin_names = state->builtins.attr("__dict__").attr("copy")();
    for (const auto& [name, module] : py::reinterpret_borrow<py::dict>(PyImport_GetModuleDict())) {
        const std::string text = py::str(name);
        if (text == "manipulator_sdk" || text.starts_with("manipulator_sdk."))
            state->package_modules[name] = module;
    }
    const py::module_ io = py::module_::import("io");
    state->io_open = io.attr("open");
    state->text_wrapper = io.attr("TextIOWrapper");
    state->streams = {noted_stream("stdin", "__stdin__", 0, "rb"),
                      noted_stream("stdout", "__stdout__", 1, "wb"),
                      noted_stream("stderr", "__stderr__", 2, "wb")};
    return state;
}

// What a script printed reaches standard output now, not at an exit that never flushes it.
void flush_standard_streams() {
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* stream = PySys_GetObject(name);
        if (!stream || stream == Py_None) continue;
        try {
            py::handle(stream).attr("flush")();
        } catch (const py::error_already_set&) {
            // A script may have closed the stream or replaced it by something that cannot flush.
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
    clean_state = note_clean_state();
    // Given up for good, so that a run thread can take it; never destroyed.
    new py::gil_scoped_release;
    started = true;
}

std::optional<std::string> run_python_script(const std::string& code,
                                             const std::shared_ptr<manipulator_sdk::ScriptAPI>& arm) {
    py::gil_scoped_acquire gil;
    std::optional<std::string> outcome;
    try {
        restore_clean_state(*clean_state);
        py::dict globals;
        globals["__builtins__"] = clean_state->builtin_names.attr("copy")();
        globals["arm"] = py::cast(arm);
        // Compiled by the interpreter's own compile(), so that its errors name the script's lines
        // as the student numbers them.
        const py::object compiled = clean_state->builtin_names["compile"](py::str(code), "<string>", "exec");
        const auto result =
            py::reinterpret_steal<py::object>(PyEval_EvalCode(compiled.ptr(), globals.ptr(), globals.ptr()));
        if (!result) throw py::error_already_set();
        outcome = "Скрипт выполнен.";
    } catch (const py::error_already_set& error) {
        if (error.matches(PyExc_Exception)) {
            outcome = "Ошибка в скрипте: " + error_text(error);
        } else if (!error.matches(PyExc_SystemExit)) {
            manipulator_sdk::print_error_line("manipulator_desk: script ended by ", error.what());
        }
    }
    flush_standard_streams();
    return outcome;
}

}  // namespace manipulator_desk
