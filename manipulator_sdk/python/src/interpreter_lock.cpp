#include "interpreter_lock.h"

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

// Takes back the lock that `state` let go of, unless the interpreter is shutting down.
void restore_guarded(PyThreadState* state) {
    if (interpreter_finalizing()) wait_for_the_process_to_end();
    guarded(PyEval_RestoreThread, state);
}

py::object owned(PyObject* result) {
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace

void wait_for_the_process_to_end() {
    while (true) ::pause();
}

GilReleased::GilReleased() {
    // Only the main thread runs signal handlers: elsewhere a wait needs no check, and takes no
    // lock that a busy thread of the script might hold for a while.
    const bool handles_signals = _PyOS_IsMainThread() != 0;
    m_state = PyEval_SaveThread();
    if (handles_signals) m_signal_check.emplace([this] { look_for_signals(); });
}

GilReleased::~GilReleased() {
    m_signal_check.reset();
    restore_guarded(m_state);
}

void GilReleased::look_for_signals() {
    restore_guarded(m_state);
    std::optional<py::error_already_set> raised;
    if (PyErr_CheckSignals() != 0) raised.emplace();
    m_state = PyEval_SaveThread();
    if (raised) throw *raised;
}

GilTaken::GilTaken() {
    if (interpreter_finalizing()) wait_for_the_process_to_end();
    m_state = guarded(PyGILState_Ensure);
}

GilTaken::~GilTaken() {
    // Lost only if the interpreter ended this thread in a call that was not guarded: releasing
    // the lock now would release another thread's.
    if (!PyGILState_Check()) wait_for_the_process_to_end();
    PyGILState_Release(m_state);
}

py::object call_guarded(py::handle callable, const py::tuple& arguments, const py::dict& keywords) {
    return owned(guarded(PyObject_Call, callable.ptr(), arguments.ptr(), keywords.ptr()));
}

py::object attribute_guarded(py::handle target, const char* name) {
    return owned(guarded(PyObject_GetAttrString, target.ptr(), name));
}

bool truth_guarded(py::handle value) {
    const int truth = guarded(PyObject_IsTrue, value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

std::string repr_guarded(py::handle value) { return py::str(owned(guarded(PyObject_Repr, value.ptr()))); }

}  // namespace manipulator_sdk::python
