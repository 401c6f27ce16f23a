// The module arm_controller: the serial protocol and the connection to the board.

#include <pybind11/stl.h>

#include "bindings.h"
#include "interpreter_lock.h"
#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/protocol.h"

namespace manipulator_sdk::python {

// Fills `m` with the protocol's link constants and functions, the sync types through bind_sync,
// and the ArmController class; the Python names and docstrings given here are what scripts see.
void bind_arm_controller(py::module_& m) {
    // The constants are copied into plain Python int and float attributes, so rebinding them from
    // Python changes nothing on the C++ side, the ArmController default baud rate included.
    m.attr("BAUD_RATE") = BAUD_RATE;
    m.attr("NUM_JOINTS") = NUM_JOINTS;
    m.attr("STEP_DEGREES") = STEP_DEGREES;
    m.attr("STEP_DELAY_S") = STEP_DELAY_S;

    // pybind11 hands a Python str over as UTF-8 bytes, so each non-ASCII character arrives as
    // several bytes, which crc8 counts as a single "?". int{} widens the uint8_t so that Python
    // receives an ordinary int from 0 to 255.
    m.def(
        "crc8", [](std::string_view text) { return int{crc8(text)}; }, py::arg("text"),
        R"doc(Return the CRC-8 of `text`, an int from 0 to 255.

CRC-8/SMBUS (polynomial 0x07, initial value 0, not reflected) over the text's characters, each
character outside ASCII counting as one "?" byte.)doc");
    // The std::invalid_argument that frame throws for a control character reaches Python as
    // ValueError through pybind11's standard exception translation; the returned std::string
    // becomes a str.
    m.def(
        "frame", [](std::string_view line) { return frame(line); }, py::arg("line"),
        R"doc(Return the frame of a command text: the text, "*" and its CRC-8 as two upper-case hex digits.

No line end is added: frame("GET") is "GET*21". Raise ValueError for a text holding a control
character (below 0x20, or 0x7F), a line feed among them.)doc");
    // The leading underscore keeps this model of the board's check out of the public names. The
    // std::optional result becomes str or None through the pybind11/stl.h casters included above.
    m.def(
        "_firmware_check_frame", [](std::string_view framed) { return detail::firmware_check_frame(framed); },
        py::arg("framed"),
        R"doc(The board's frame check: return the command text of a received line (without its line end)
when the line passes, None when it fails. A line without "*" passes untested.)doc");

    // bind_sync is called before the class so that the LineQueue and Event types returned by
    // incoming, connection_lost and stop_reader are already registered when those properties and
    // their signatures are built.
    bind_sync(m);

    // The calls that can wait on the port, on queue room or on a report run under GilReleased, so
    // other Python threads keep running meanwhile; stop, seconds_since_rx and the properties keep
    // the interpreter lock. reference_internal makes a returned queue or event keep its controller
    // alive for as long as Python holds it, because they are members of the controller and not
    // copies. The None defaults for joint convert to an empty std::optional, which selects every
    // joint.
    py::class_<ArmController>(m, "ArmController", R"doc(The connection to the arm's board over a serial port.

Commands are framed and queued by any thread and written by a writer thread of the controller's
own; a reader thread puts every line received from the board on `incoming`. No call but
connect, disconnect and get_positions waits on the port. The commands waiting for the writer hold
at most what the line sends in a quarter of a second: a command that finds no room waits for it
(without the interpreter lock), and stop() goes ahead of them all.)doc")
        .def(py::init<int>(), py::arg("baud_rate") = BAUD_RATE,
             "Make a controller for the line speed `baud_rate`; opens nothing and starts no thread.")
        .def_property_readonly("baud_rate", &ArmController::baud_rate, "The line speed that connect() uses.")
        .def_property_readonly("is_connected", &ArmController::is_connected,
                               "True while a port is open, also after connection_lost was set, until "
                               "disconnect().")
        .def("connect", &ArmController::connect, py::arg("port"), py::call_guard<GilReleased>(),
             R"doc(Open the serial port `port` (a device name such as "/dev/ttyUSB0") and start the threads.

Raise RuntimeError("Уже подключено") when a port is already open, and OSError when the port
cannot be opened.)doc")
        .def("disconnect", &ArmController::disconnect, py::call_guard<GilReleased>(),
             "End the reader and writer threads and close the port; never raises, may be called any time.")
        .def("send", &ArmController::send, py::arg("line"), py::call_guard<GilReleased>(),
             R"doc(Queue the frame of the command text `line` and return the frame.

Raise ValueError, sending nothing, for a text holding a control character (a line feed among
them: one command per call), and RuntimeError("Не подключено") when no port is open or the link
has been lost (also while waiting). Never waits on the port; waits for room while the commands
already waiting fill the queue.)doc")
        .def("seconds_since_rx", &ArmController::seconds_since_rx,
             "Return the seconds since the board last sent a line (or since connect()).")
        .def("set_joint", &ArmController::set_joint, py::arg("joint"), py::arg("angle"),
             py::call_guard<GilReleased>(),
             R"doc(Command joint `joint` to the servo angle `angle` in degrees and return the frame sent.

The angle is clamped into the joint's safe range (kinematics.JOINT_SAFE_RANGE, 0 to 180 for a
joint it does not list), with a warning on standard output and on `incoming` when the cut
exceeds half a degree, and rounded to a whole degree. Raise ValueError, sending nothing, for a
NaN or infinite angle, and RuntimeError("Не подключено") when no port is open.)doc")
        .def("home", &ArmController::home, py::call_guard<GilReleased>(),
             "Send every joint to 90 degrees (HOME); does not wait for the motion.")
        .def("stop", &ArmController::stop,
             "Freeze every joint where it is (STOP), ahead of every command still waiting, which is "
             "dropped.")
        .def("release", &ArmController::release, py::arg("joint") = py::none(), py::call_guard<GilReleased>(),
             "Take the power off joint `joint`, or off every joint when it is None (RELEASE).")
        .def("hold", &ArmController::hold, py::arg("joint") = py::none(), py::call_guard<GilReleased>(),
             "Power joint `joint`, or every joint when it is None, where it stands (HOLD).")
        .def("get_positions", &ArmController::get_positions, py::arg("timeout") = 1.0,
             py::call_guard<GilReleased>(),
             R"doc(Ask the board for its position and return the servo angles as a list of ints, or None.

The list holds at most five angles, indexed by joint. None means that no position report came
within `timeout` seconds, or that the connection was lost (connection_lost) or closed meanwhile;
a time-out beyond a century (inf too) waits for the report without end.
Raise ValueError, sending nothing, for a NaN time-out, and RuntimeError("Не подключено") when no
port is open.)doc")
        .def_property_readonly("incoming", &ArmController::incoming,
                               py::return_value_policy::reference_internal,
                               "LineQueue of every line received from the board and of the warnings of "
                               "set_joint; the owner takes them off.")
        .def_property_readonly("connection_lost", &ArmController::connection_lost,
                               py::return_value_policy::reference_internal,
                               "Event set when a read or write on the port fails; connect() clears it.")
        .def_property_readonly("stop_reader", &ArmController::stop_reader,
                               py::return_value_policy::reference_internal,
                               "Event that tells the reader and writer threads to end; set by "
                               "disconnect(), cleared by connect().");
}

}  // namespace manipulator_sdk::python
