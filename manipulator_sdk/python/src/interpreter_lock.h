#pragma once
// Letting go of the interpreter lock and taking it back, for every binding that waits or calls
// the library without it.
//
// While a binding waits without the lock on the main thread, the one that runs signal handlers,
// its waits look for signals (Ctrl+C) every WaitCheck::WAIT_CHECK_INTERVAL: the lock is taken
// back for a moment and the handlers run; when one raises (KeyboardInterrupt), the wait ends with
// that error, so that a run or a motion ends as a stop ends it, sending nothing more, and the
// call raises the handler's error.
//
// A thread that would take the lock back while the interpreter is shutting down is ended there by
// the interpreter, which unwinds its stack; passing a destructor on the way, the unwinding would
// abort the process. Such a thread waits instead, where it is, for the process to end, as the
// interpreter's own daemon threads do in newer versions.

#include <pybind11/pybind11.h>

#include <optional>

#include "manipulator_sdk/sync.h"

namespace manipulator_sdk::python {

namespace py = pybind11;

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
// suspended meanwhile: they would take the lock themselves.
class GilTaken {
public:
    GilTaken();
    ~GilTaken() = default;
    GilTaken(const GilTaken&) = delete;
    GilTaken& operator=(const GilTaken&) = delete;

private:
    WaitCheck::Suspended m_checks;
    std::optional<py::gil_scoped_acquire> m_gil;
};

}  // namespace manipulator_sdk::python
