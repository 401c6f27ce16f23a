#include "script_runner.h"

#include <pybind11/embed.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "failure_report.h"
#include "manipulator_sdk/controller.h"
#include "manipulator_sdk/script_api.h"
#include "manipulator_sdk/sync.h"
#include "process_state.h"
#include "standard_descriptors.h"

namespace manipulator_desk {

namespace py = pybind11;

namespace {

// The exception that "СТОП" raises in a running script, of the desk's own type. It derives from
// BaseException, as KeyboardInterrupt does, so that a script's `except Exception` lets it pass.
PyObject* script_stopped = nullptr;

// The error's own text, as str() gives it, without its type name, or its type name when the
// text is empty (`assert`, MemoryError); the interpreter's full report when even that fails.
std::string error_text(const py::error_already_set& error) {
    try {
        std::string text = py::str(error.value()).cast<std::string>();
        if (text.empty()) text = py::str(error.type().attr("__name__")).cast<std::string>();
        return text;
    } catch (const py::error_already_set&) {
        return error.what();
    }
}

// Whether a SystemExit says that the script ended well: no code, or the code 0, as the
// interpreter takes it for a process's exit status.
bool exits_well(const py::error_already_set& error) {
    try {
        const py::object code = error.value().attr("code");
        return code.is_none() || (PyLong_Check(code.ptr()) && code.cast<long long>() == 0);
    } catch (const std::exception&) {
        return false;
    }
}

// The outcome line of a script that raised `error`.
std::string outcome_of(const py::error_already_set& error) {
    // "СТОП": as a stop during an `arm` call ends a script that then runs to its end.
    if (error.matches(script_stopped)) return "Скрипт выполнен.";
    if (error.matches(PyExc_SystemExit) && exits_well(error)) return "Скрипт выполнен.";
    if (error.matches(PyExc_Exception)) return "Ошибка в скрипте: " + error_text(error);
    // An exit with a code or message, KeyboardInterrupt and the like: named by their type, since
    // their text alone (a bare exit code) tells little.
    std::string text = py::str(error.type().attr("__name__")).cast<std::string>();
    if (const std::string own = error_text(error); own != text) text += ": " + own;
    return "Ошибка в скрипте: " + text;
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
    // Every module in sys.modules by its name there (the package's among them).
    py::dict modules;
    int recursion_limit = 0;
    std::vector<StandardStream> streams;
    // What opens a stream anew, taken before any script could replace it.
    py::object io_open;
    py::object text_wrapper;
    // Where imports look: sys.path, sys.meta_path, sys.path_hooks and sys.path_importer_cache,
    // each a copy; and what empties the finders' caches.
    std::vector<std::pair<const char*, py::object>> import_system;
    py::object invalidate_caches;
    // The hooks of sys by name, as they were.
    std::vector<std::pair<const char*, py::object>> sys_hooks;
    // threading's exception hook and the trace and profile functions that it gives new threads.
    py::module_ threading;
    py::object thread_excepthook, thread_settrace, thread_setprofile, thread_trace, thread_profile;
    // os.environ, the mapping itself and its data, which os.environ's own changes keep in step with
    // the process's environment.
    py::module_ os;
    py::object environ, environ_data, environ_items;
    // The collector's state and the switch interval, with the functions that set them.
    py::object gc_enable, gc_disable, gc_set_threshold, gc_threshold;
    bool gc_enabled = true;
    py::object set_switch_interval, switch_interval;
};

CleanState* clean_state = nullptr;

// The thread executing a script's own code and its state in the interpreter, while one is; 0 and
// none otherwise. Read and written with the interpreter lock only, so that a stop finds the
// script still running when it raises in it.
unsigned long script_thread = 0;
PyThreadState* script_state = nullptr;
// Counts the scripts begun, so that a stop meant for one script never reaches the next: a stop
// may wait for the interpreter lock until after its script has ended and another has begun.
std::atomic<unsigned long long> scripts_begun{0};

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

// Sets back the built-in names, the recursion limit, every module that sys.modules held at the
// start (replaced or removed since), the standard descriptors and the standard streams, the
// working directory, the environment (the process's and os.environ) and the locale, where imports
// look and their caches, the hooks of sys and threading, the trace and profile functions, the
// collector's state and the switch interval. Of the entries added to sys.modules since, the
// modules that imports put there stay, and anything else (None, which blocks an import) goes: a
// module is never imported twice, so an attribute of a module that a script replaced stays so.
void restore_clean_state(CleanState& state) {
    auto check = [](int status) {
        if (status != 0) throw py::error_already_set();
    };
    const py::dict names = state.builtins.attr("__dict__");
    for (const py::handle name : py::list(names.attr("keys")()))
        if (!state.builtin_names.contains(name)) check(PyDict_DelItem(names.ptr(), name.ptr()));
    check(PyDict_Update(names.ptr(), state.builtin_names.ptr()));
    Py_SetRecursionLimit(state.recursion_limit);
    const auto modules = py::reinterpret_borrow<py::dict>(PyImport_GetModuleDict());
    for (const py::handle item : py::list(modules.attr("items")())) {
        const auto entry = py::reinterpret_borrow<py::tuple>(item);
        const py::handle name = entry[0], module = entry[1];
        if (!PyModule_Check(module.ptr()) && !state.modules.contains(name))
            check(PyDict_DelItem(modules.ptr(), name.ptr()));
    }
    check(PyDict_Update(modules.ptr(), state.modules.ptr()));
    reopen_standard_descriptors();
    for (StandardStream& noted : state.streams) {
        const py::object& stream = usable_stream(state, noted);
        check(PySys_SetObject(noted.name, stream.ptr()));
        check(PySys_SetObject(noted.original_name, stream.ptr()));
    }
    restore_process_state();
    state.os.attr("environ") = state.environ;
    state.environ.attr("_data") = state.environ_data;
    state.environ_data.attr("clear")();
    state.environ_data.attr("update")(state.environ_items);
    for (const auto& [name, noted] : state.import_system)
        check(PySys_SetObject(name, noted.attr("copy")().ptr()));
    state.invalidate_caches();
    for (const auto& [name, hook] : state.sys_hooks) check(PySys_SetObject(name, hook.ptr()));
    state.threading.attr("excepthook") = state.thread_excepthook;
    state.thread_settrace(state.thread_trace);
    state.thread_setprofile(state.thread_profile);
    // The run's own thread: sys.settrace and sys.setprofile of an earlier run on this thread.
    PyEval_SetTrace(nullptr, nullptr);
    PyEval_SetProfile(nullptr, nullptr);
    (state.gc_enabled ? state.gc_enable : state.gc_disable)();
    state.gc_set_threshold(*state.gc_threshold);
    state.set_switch_interval(state.switch_interval);
}

// Notes what every run starts from; the package is imported first, which also registers its
// types, ScriptAPI among them, for the casts of later runs.
CleanState* note_clean_state() {
    auto* state = new CleanState;
    py::module_::import("manipulator_sdk");
    state->builtins = py::module_::import("builtins");
    state->builtin_names = state->builtins.attr("__dict__").attr("copy")();
    state->recursion_limit = Py_GetRecursionLimit();
    const py::module_ io = py::module_::import("io");
    state->io_open = io.attr("open");
    state->text_wrapper = io.attr("TextIOWrapper");
    state->streams = {noted_stream("stdin", "__stdin__", 0, "rb"),
                      noted_stream("stdout", "__stdout__", 1, "wb"),
                      noted_stream("stderr", "__stderr__", 2, "wb")};
    const py::module_ sys = py::module_::import("sys");
    for (const char* name : {"path", "meta_path", "path_hooks", "path_importer_cache"})
        state->import_system.emplace_back(name, sys.attr(name).attr("copy")());
    state->invalidate_caches = py::module_::import("importlib").attr("invalidate_caches");
    for (const char* name : {"excepthook", "displayhook", "unraisablehook", "breakpointhook"})
        state->sys_hooks.emplace_back(name, sys.attr(name));
    // Loaded now, so that its hooks are noted before any script could change them.
    state->threading = py::module_::import("threading");
    state->thread_excepthook = state->threading.attr("excepthook");
    state->thread_settrace = state->threading.attr("settrace");
    state->thread_setprofile = state->threading.attr("setprofile");
    state->thread_trace = state->threading.attr("gettrace")();
    state->thread_profile = state->threading.attr("getprofile")();
    state->os = py::module_::import("os");
    state->environ = state->os.attr("environ");
    state->environ_data = state->environ.attr("_data");
    state->environ_items = state->environ_data.attr("copy")();
    const py::module_ gc = py::module_::import("gc");
    state->gc_enable = gc.attr("enable");
    state->gc_disable = gc.attr("disable");
    state->gc_set_threshold = gc.attr("set_threshold");
    state->gc_threshold = gc.attr("get_threshold")();
    state->gc_enabled = gc.attr("isenabled")().cast<bool>();
    state->set_switch_interval = sys.attr("setswitchinterval");
    state->switch_interval = sys.attr("getswitchinterval")();
    // Last, so that the modules loaded for the notes above belong to the clean state too.
    state->modules = py::reinterpret_borrow<py::dict>(PyImport_GetModuleDict()).attr("copy")();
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

// Executes the compiled script on this thread as one that a stop can end: from its first
// statement to its last, a stop raises ScriptStopped in it at its next line. A stop asked for
// before the script began runs nothing of it. The interpreter lock is held throughout.
PyObject* evaluate_stoppably(const py::object& compiled, const py::dict& globals,
                             const manipulator_sdk::Event& stop) {
    // Marked running before the stop event is looked at: a stop either finds the mark or has
    // already set the event.
    ++scripts_begun;
    script_thread = PyThread_get_thread_ident();
    script_state = PyThreadState_Get();
    PyObject* result = nullptr;
    if (stop.is_set()) {
        result = Py_NewRef(Py_None);
    } else {
        result = PyEval_EvalCode(compiled.ptr(), globals.ptr(), globals.ptr());
    }
    // A stop that came as the script ended, and was not raised in it, must not reach what runs
    // next on this thread.
    PyThreadState_SetAsyncExc(script_thread, nullptr);
    script_thread = 0;
    script_state = nullptr;
    return result;
}

// Whether raising in script_thread reaches the script: the interpreter raises in the first of
// its thread states with that thread id, and a thread that the script is starting has one with
// the script's id, ahead of the script's, until it runs. With the interpreter lock.
bool script_state_comes_first() {
    for (PyThreadState* state = PyInterpreterState_ThreadHead(PyInterpreterState_Get()); state;
         state = PyThreadState_Next(state))
        if (state->thread_id == script_thread) return state == script_state;
    return false;
}

// Raises ScriptStopped in the script counted `script` by scripts_begun, if it is still running.
// The interpreter lock may be held for a while (a script gives it up every few milliseconds, or
// only at the end of a long call of its own): a thread of its own waits for it, and the caller
// waits for that thread only briefly.
void raise_stop_in_script(unsigned long long script) {
    constexpr double LONGEST_WAIT_S = 0.05;
    const auto raised = std::make_shared<manipulator_sdk::Event>();
    std::thread([script, raised] {
        while (true) {
            {
                const py::gil_scoped_acquire gil;
                if (script_thread == 0 || scripts_begun.load() != script) break;
                if (script_state_comes_first()) {
                    PyThreadState_SetAsyncExc(script_thread, script_stopped);
                    break;
                }
            }
            // A thread the script is starting runs in a moment and takes its own id.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        raised->set();
    }).detach();
    raised->wait(LONGEST_WAIT_S);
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
    keep_standard_descriptors();
    // Before the interpreter copies the environment into os.environ, so that the two agree.
    note_process_state();
    py::initialize_interpreter(&config);
    clean_state = note_clean_state();
    script_stopped =
        PyErr_NewExceptionWithDoc("manipulator_desk.ScriptStopped", "The script was stopped from the desk.",
                                  PyExc_BaseException, nullptr);
    if (!script_stopped) throw py::error_already_set();
    // An `arm` call of a stopped run, in whichever thread of the script, raises the stop too.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            std::rethrow_exception(std::move(error));
        } catch (const manipulator_sdk::RunStopped& e) {
            PyErr_SetString(script_stopped, e.what());
        }
    });
    // Given up for good, so that a run thread can take it; never destroyed.
    new py::gil_scoped_release;
    started = true;
}

std::string run_python_script(const std::string& code, const std::shared_ptr<manipulator_sdk::ScriptAPI>& arm,
                              const manipulator_sdk::Event& stop) {
    py::gil_scoped_acquire gil;
    std::string outcome;
    try {
        restore_clean_state(*clean_state);
        py::dict globals;
        globals["__builtins__"] = clean_state->builtin_names.attr("copy")();
        globals["arm"] = py::cast(arm);
        // Compiled by the interpreter's own compile(), so that its errors name the script's lines
        // as the student numbers them.
        const py::object compiled = clean_state->builtin_names["compile"](py::str(code), "<string>", "exec");
        const auto result = py::reinterpret_steal<py::object>(evaluate_stoppably(compiled, globals, stop));
        if (!result) throw py::error_already_set();
        outcome = "Скрипт выполнен.";
    } catch (const py::error_already_set& error) {
        outcome = outcome_of(error);
    }
    flush_standard_streams();
    // A script that closed a standard descriptor gets it back now, before the desk opens a file,
    // and the desk gets back its working directory, environment and locale.
    reopen_standard_descriptors();
    try {
        restore_process_state();
    } catch (const std::exception& e) {
        report_failure("restoring the desk's state after a script", e.what());
    }
    return outcome;
}

void stop_python_script(manipulator_sdk::Event& stop) {
    if (!script_stopped) {
        stop.set();
        return;
    }
    // The exception is raised before the event is set: a script waiting in an `arm` call for
    // the event then has it pending when the call returns, and runs no further line.
    const unsigned long long before = scripts_begun.load();
    raise_stop_in_script(before);
    stop.set();
    // A script that began meanwhile looked at the event before it was set.
    if (const unsigned long long now = scripts_begun.load(); now != before) raise_stop_in_script(now);
}

}  // namespace manipulator_desk
