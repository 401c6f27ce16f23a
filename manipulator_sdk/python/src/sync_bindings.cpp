// Event and LineQueue with the manners of Python's threading.Event and queue.Queue: waits
// release the interpreter lock and stay open to Ctrl-C, and an empty queue raises queue.Empty.

#include <pybind11/stl.h>

#include <algorithm>
#include <optional>

#include "bindings.h"
#include "interpreter_lock.h"
#include "manipulator_sdk/sync.h"

namespace manipulator_sdk::python {

namespace {

// A Python time-out as the library's waits take it: None waits without end (a negative number
// there), zero or less not at all; NaN is refused.
double library_timeout(std::optional<double> timeout) {
    // A negative value is what the library's waits treat as no limit.
    if (!timeout) return -1.0;
    // Checked before std::max, which would pass NaN through: max(NaN, 0.0) returns NaN.
    refuse_nan_timeout(*timeout);
    // A negative time-out such as -2.0 becomes 0.0, a check that does not wait.
    return std::max(*timeout, 0.0);
}

// The class is looked up on each call.
py::object empty_error() { return py::module_::import("queue").attr("Empty"); }

// Shared by get and get_nowait so both raise queue.Empty the same way.
std::string take(LineQueue& queue, bool block, std::optional<double> timeout) {
    std::optional<std::string> line;
    // The non-blocking path never releases the interpreter lock and ignores `timeout`.
    if (!block) {
        line = queue.get_nowait();
    } else {
        // Unlike Event.wait, which turns a negative time-out into zero, a blocking get refuses it.
        if (timeout && *timeout < 0) throw py::value_error("'timeout' must be a non-negative number");
        const double seconds = library_timeout(timeout);
        // The lock is released only for the wait itself and retaken when `released` leaves the
        // block, before the Python error below is set, which needs it.
        const GilReleased released;
        line = queue.get(seconds);
    }
    // No value means the queue was empty or the time ran out.
    if (!line) {
        PyErr_SetNone(empty_error().ptr());
        throw py::error_already_set();
    }
    return *line;
}

}  // namespace

void bind_sync(py::module_& m) {
    py::class_<Event>(m, "Event",
                      R"doc(A flag that threads set, clear, test and wait for, like threading.Event.

As a ProgramPlayer's stop event it is tested without taking the interpreter lock.)doc")
        .def(py::init<>(), "Makes an event that is not set.")
        .def("is_set", &Event::is_set, "Return True while the flag is set.")
        .def("set", &Event::set, "Set the flag and wake every thread waiting for it.")
        .def("clear", &Event::clear, "Clear the flag.")
        .def(
            "wait",
            [](const Event& event, std::optional<double> timeout) {
                // Computed before the lock is released, so a NaN time-out can still raise
                // ValueError.
                const double seconds = library_timeout(timeout);
                const GilReleased released;
                return event.wait(seconds);
            },
            py::arg("timeout") = py::none(),
            R"doc(Block until the flag is set or `timeout` seconds have passed (None: no limit).

Return the flag: True, unless the time ran out first. A time-out beyond a century is no limit
either; a NaN one raises ValueError.)doc");

    // No constructor is bound, so Python code receives LineQueue objects from C++ and cannot
    // create them.
    py::class_<LineQueue>(m, "LineQueue",
                          R"doc(A thread-safe first-in first-out queue of text lines, like queue.Queue.

A controller puts every line received from the board on it; its owner takes them off.)doc")
        .def("get", &take, py::arg("block") = true, py::arg("timeout") = py::none(),
             R"doc(Remove and return the oldest line.

With `block` true, wait until a line is there, at most `timeout` seconds when it is not None
(beyond a century: no limit; NaN or below zero: ValueError); raise queue.Empty when none came in
time. With `block` false, `timeout` is ignored and
queue.Empty is raised at once when the queue is empty.)doc")
        .def(
            "get_nowait", [](LineQueue& queue) { return take(queue, false, std::nullopt); },
            "Remove and return the oldest line without waiting; raise queue.Empty when there is none.")
        .def("empty", &LineQueue::empty, "Return True when no line is waiting (a snapshot).")
        .def("qsize", &LineQueue::size, "Return the number of waiting lines (a snapshot).");
}

}  // namespace manipulator_sdk::python
