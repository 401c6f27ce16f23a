#include "interpreter_lock.h"

#include <cxxabi.h>
#include <unistd.h>

namespace manipulator_sdk::python {

namespace {

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

[[noreturn]] void wait_for_the_process_to_end() {
    while (true) ::pause();
}

// Takes the interpreter lock with `take`, unless the interpreter is shutting down. The
// interpreter ends a thread that finds it shutting down while taking the lock by unwinding the
// thread's stack (a forced unwind, which a handler may catch but not end); this thread stops in
// the handler instead, which is as safe as stopping before the attempt.
template <class Take>
void take_lock_or_wait_for_exit(Take&& take) {
    if (interpreter_finalizing()) wait_for_the_process_to_end();
    try {
        take();
    } catch (abi::__forced_unwind&) {
        wait_for_the_process_to_end();
    }
}

}  // namespace

GilReleased::GilReleased() {
    // Only the main thread runs signal handlers: elsewhere a wait needs no check, and takes no
    // lock that a busy thread of the script might hold for a while.
    const bool handles_signals = _PyOS_IsMainThread() != 0;
    m_state = PyEval_SaveThread();
    if (handles_signals) m_signal_check.emplace([this] { look_for_signals(); });
}

GilReleased::~GilReleased() {
    m_signal_check.reset();
    take_lock_or_wait_for_exit([this] { PyEval_RestoreThread(m_state); });
}

void GilReleased::look_for_signals() {
    take_lock_or_wait_for_exit([this] { PyEval_RestoreThread(m_state); });
    std::optional<py::error_already_set> raised;
    if (PyErr_CheckSignals() != 0) raised.emplace();
    m_state = PyEval_SaveThread();
    if (raised) throw *raised;
}

GilTaken::GilTaken() {
    take_lock_or_wait_for_exit([this] { m_gil.emplace(); });
}

}  // namespace manipulator_sdk::python
