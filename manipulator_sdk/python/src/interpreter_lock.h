#pragma once
// Letting go of the interpreter lock and taking it back, for every binding that waits or calls
// the library without it, and calling Python code from the library's threads.
//
// While a binding waits without the lock on the main thread, the one that runs signal handlers,
// its waits look for signals (Ctrl+C) every WaitCheck::WAIT_CHECK_INTERVAL: the lock is taken
// back for a moment and the handlers run; when one raises (KeyboardInterrupt), the wait ends with
// that error, so that a run or a motion ends as a stop ends it, sending nothing more, and the
// call raises the handler's error.
//
// A thread that takes the lock while the interpreter is shutting down is ended there by the
// interpreter, which unwinds its stack (a forced unwind), also when it takes the lock back in the
// middle of Python code that the library called. Unwinding through the bindings' objects, it
// would release references without the lock and abort at the first destructor. Such a thread
// stops instead where the interpreter ends it, waiting for the process to end, as the
// interpreter's own daemon threads do in newer versions: every taking of the lock and every call
// of Python code from a GilTaken section goes through `guarded`.

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <optional>

#include "manipulator_sdk/sync.h"

namespace manipulator_sdk::python {

namespace py = pybind11;

// Never returns: the calling thread sleeps until the process ends.
[[noreturn]] void wait_for_the_process_to_end();

// Calls `api(arguments...)`: a function of the interpreter's C API that may take the lock (and
// so run into the interpreter's end), usually because it runs Python code. A thread that the
// interpreter ends inside it stops here, before any object of the caller is destroyed. A forced
// unwind has no exception object, so the handler's reference is null: the undefined behaviour
// sanitizer's null check must leave it alone.
template <class Result, class... Parameters, class... Arguments>
__attribute__((no_sanitize("null"))) Result guarded(Result (*api)(Parameters...), Arguments... arguments) {
    try {
        return api(arguments...);
    } catch (abi::__forced_unwind&) {
        wait_for_the_process_to_end();
    }
}

// Lets go of the interpreter lock while it lives; made and ended with the lock held. Usable as
// py::call_guard<GilReleased>().
class GilReleased {
public:
    GilReleased();
    ~GilReleased();
    GilReleased(const GilReleased&) = delete;
    GilReleased& operator=(const GilReleased&) = delete;

private:
    // Takes the lock back for a moment to run the signal handlers; throws what one raised.
    void look_for_signals();

    PyThreadState* m_state = nullptr;
    // On the main thread only.
    std::optional<WaitCheck> m_signal_check;
};

// Holds the interpreter lock while it lives, on a thread that may or may not hold it, so that the
// library can call Python code from a wait without the lock. The thread's wait checks are
// suspended meanwhile: they would take the lock themselves. Python code is called in it through
// the functions below.
class GilTaken {
public:
    GilTaken();
    ~GilTaken();
    GilTaken(const GilTaken&) = delete;
    GilTaken& operator=(const GilTaken&) = delete;

private:
    WaitCheck::Suspended m_checks;
    PyGILState_STATE m_state;
};

// callable(*arguments, **keywords); throws py::error_already_set for a Python error.
py::object call_guarded(py::handle callable, const py::tuple& arguments = py::tuple(),
                        const py::dict& keywords = py::dict());
// getattr(target, name).
py::object attribute_guarded(py::handle target, const char* name);
// bool(value).
bool truth_guarded(py::handle value);
// repr(value).
std::string repr_guarded(py::handle value);

}  // namespace manipulator_sdk::python
