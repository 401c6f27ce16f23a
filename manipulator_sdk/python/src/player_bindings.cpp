// ProgramPlayer and ScriptAPI in motion_program. The player drives an ArmController directly or
// any Python object with the controller's members; it tests a threading.Event or the package's
// own Event as its stop event. Every blocking call lets go of the interpreter lock, so that
// another Python thread can set the stop event meanwhile.

#include <pybind11/stl.h>

#include <memory>
#include <vector>

#include "bindings.h"
#include "conversions.h"
#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/program_player.h"
#include "manipulator_sdk/script_api.h"

namespace manipulator_sdk::python {

namespace {

// A controller written in Python (any object with the controller's members), called from the
// player's thread with the interpreter lock taken around each call.
class PythonController final : public Controller {
public:
    explicit PythonController(py::object target) : m_target(std::move(target)) {}

    bool is_connected() const override {
        py::gil_scoped_acquire gil;
        return py::bool_(m_target.attr("is_connected"));
    }
    std::optional<std::string> set_joint(int joint, double angle) override {
        py::gil_scoped_acquire gil;
        py::object frame = m_target.attr("set_joint")(joint, angle);
        if (!py::isinstance<py::str>(frame)) return std::nullopt;
        return frame.cast<std::string>();
    }
    void home() override { call("home"); }
    void stop() override { call("stop"); }
    void hold(std::optional<int> joint) override { call("hold", joint); }
    void release(std::optional<int> joint) override { call("release", joint); }
    std::string send(const std::string& line) override {
        py::gil_scoped_acquire gil;
        return py::str(m_target.attr("send")(line));
    }
    std::optional<std::vector<int>> get_positions(double timeout_s) override {
        py::gil_scoped_acquire gil;
        py::object positions = m_target.attr("get_positions")(py::arg("timeout") = timeout_s);
        if (positions.is_none()) return std::nullopt;
        return positions.cast<std::vector<int>>();
    }
    double seconds_since_rx() const override {
        py::gil_scoped_acquire gil;
        return m_target.attr("seconds_since_rx")().cast<double>();
    }
    LineQueue& incoming() override {
        // Only the desk drains a controller's queue, and never through the player.
        throw std::logic_error("a controller written in Python has no line queue of the library");
    }

private:
    template <class... Args>
    void call(const char* member, Args&&... args) {
        py::gil_scoped_acquire gil;
        m_target.attr(member)(std::forward<Args>(args)...);
    }

    py::object m_target;
};

// A ProgramPlayer built from Python, holding the Python objects that it uses so that they live
// as long as it does.
class PythonPlayer {
public:
    PythonPlayer(py::object controller, py::object stop_event, py::object on_angle)
        : m_controller(std::move(controller)),
          m_stop_event(std::move(stop_event)),
          m_on_angle(std::move(on_angle)),
          m_player(controller_of(m_controller), stop_test_of(m_stop_event), angle_callback_of(m_on_angle)) {}

    ProgramPlayer& player() { return m_player; }
    const py::object& controller() const { return m_controller; }
    // Points the player at another controller; only while no run is going.
    void set_controller(py::object controller) {
        m_player.set_controller(controller_of(controller));
        m_controller = std::move(controller);
    }
    const py::object& stop_event() const { return m_stop_event; }
    const py::object& on_angle() const { return m_on_angle; }

private:
    Controller& controller_of(const py::object& controller) {
        if (py::isinstance<ArmController>(controller)) return controller.cast<ArmController&>();
        // Earlier adapters stay: a run on another thread may still be inside one.
        m_adapters.push_back(std::make_unique<PythonController>(controller));
        return *m_adapters.back();
    }

    // The package's own Event is tested without the lock; any other object through is_set().
    // The object is borrowed: the player holds it in m_stop_event.
    static ProgramPlayer::StopTest stop_test_of(const py::object& event) {
        if (py::isinstance<Event>(event)) {
            const Event* own = &event.cast<const Event&>();
            return [own] { return own->is_set(); };
        }
        PyObject* other = event.ptr();
        return [other] {
            py::gil_scoped_acquire gil;
            return py::bool_(py::handle(other).attr("is_set")()).cast<bool>();
        };
    }

    static ProgramPlayer::AngleCallback angle_callback_of(const py::object& on_angle) {
        if (on_angle.is_none()) return {};
        PyObject* callback = on_angle.ptr();
        return [callback](int joint, Number angle) {
            py::gil_scoped_acquire gil;
            py::handle{callback}(joint, angle);
        };
    }

    std::vector<std::unique_ptr<PythonController>> m_adapters;
    py::object m_controller;
    py::object m_stop_event;
    py::object m_on_angle;
    ProgramPlayer m_player;
};

// Plays the steps of `program` up to its first element that is not a step, then raises the
// player's TypeError for that element unless the player was stopped meanwhile.
void run(PythonPlayer& self, py::object program, py::object /*hold*/, py::object /*hold_joints*/) {
    Program steps;
    py::object stray;
    for (py::handle element : py::iter(program)) {
        auto step = step_of(element);
        if (!step) {
            stray = py::reinterpret_borrow<py::object>(element);
            break;
        }
        steps.push_back(std::move(*step));
    }
    ProgramPlayer& player = self.player();
    {
        py::gil_scoped_release release;
        player.run(steps);
    }
    if (stray && !player.stop_requested())
        throw py::type_error("Неизвестный тип шага программы: " + std::string(py::str(stray)));
}

}  // namespace

void bind_player(py::module_& m) {
    m.attr("HOME_SETTLE_S") = HOME_SETTLE_S;
    m.attr("TRAVEL_SLACK") = TRAVEL_SLACK;
    m.attr("TRAJ_BLEND") = TRAJ_BLEND;
    m.attr("JOINT_SETTLE_S") = JOINT_SETTLE_S;
    m.attr("SEQ_SETTLE_S") = SEQ_SETTLE_S;
    m.attr("FINAL_SETTLE_S") = FINAL_SETTLE_S;

    py::class_<PythonPlayer>(m, "ProgramPlayer", R"doc(Plays motion programs on a controller.

ProgramPlayer(controller, stop_event, on_angle=None). `controller` is an ArmController or any
object with its members (set_joint, get_positions, home, hold, release, ...), which the player
calls on the thread that runs it. `stop_event` is a threading.Event or an arm_controller.Event;
the player only tests it, and setting it from another thread ends a run within about 5 ms (0.4 s
during a position request). `on_angle`, when given, is called with (joint, angle) for every joint
command sent. The player keeps the servo angles it takes the arm to be at in `current_servo`,
joints 0 to 4 at 90 at first. It sends nothing when built.)doc")
        .def(py::init<py::object, py::object, py::object>(), py::arg("controller"), py::arg("stop_event"),
             py::arg("on_angle") = py::none())
        .def_property("controller", &PythonPlayer::controller, &PythonPlayer::set_controller,
                      "The controller being driven; point it elsewhere only while no run is going.")
        .def_property_readonly("stop_event", &PythonPlayer::stop_event, "The run stop event; only tested.")
        .def_property_readonly("on_angle", &PythonPlayer::on_angle, "The angle callback, or None.")
        .def_property_readonly(
            "current_servo", [](PythonPlayer& self) { return py_dict_of(self.player().current_servo()); },
            "A new dict {joint: servo angle} of the angles the player takes the arm to be at.")
        .def("run", &run, py::arg("program"), py::arg("hold") = false, py::arg("hold_joints") = py::tuple(),
             R"doc(Play a sequence of steps; return when it has ended or the stop event was set.

Each step is commanded, its arrival confirmed through position requests and a settle pause
waited; a final settle of 0.35 s follows the last step. With the stop event set, return at once
without sending anything. Errors end the run and pass to the caller: kinematics.Unreachable for a
MovePTP out of reach, RuntimeError("Не подключено") from a board controller without a
connection, ZeroDivisionError for a MoveLine whose step is 0, TypeError for an element that is
not a step (after the steps before it have been played). `hold` and `hold_joints` are accepted
for older callers and have no effect.)doc")
        .def(
            "sync_from_hardware",
            [](PythonPlayer& self) {
                const AngleMap* angles = nullptr;
                {
                    py::gil_scoped_release release;
                    angles = &self.player().sync_from_hardware();
                }
                return py_dict_of(*angles);
            },
            R"doc(Refresh `current_servo` from the controller's position report and return it as a new dict.

Blocks while the controller answers (up to 1 s on a silent board); without an answer the kept
angles stay as they were.)doc");

    py::class_<ScriptAPI>(m, "ScriptAPI",
                          R"doc(The `arm` object of scripts: motion calls over a ProgramPlayer.

ScriptAPI(player) sends nothing. Each motion call plays a one-step program through the player and
returns when the motion has ended, settle pauses included. When the player's stop event is set,
the motion calls return at once without sending anything, while home, hold and release still
reach the controller. Errors pass through unchanged.)doc")
        .def(py::init([](PythonPlayer& player) { return std::make_unique<ScriptAPI>(player.player()); }),
             py::arg("player"), py::keep_alive<1, 2>())
        .def("set_joint", &ScriptAPI::set_joint, py::arg("joint"), py::arg("angle"),
             py::call_guard<py::gil_scoped_release>(),
             "Move joint `joint` (0 to 4) to the servo angle `angle`.")
        .def(
            "home", &ScriptAPI::home, py::call_guard<py::gil_scoped_release>(),
            R"doc(Send the arm home (every joint to 90) and wait 2.5 s for it, or less when the stop event is set.

The command goes out even when the stop event is set; the player's kept angles become 90.)doc")
        .def("move_to", &ScriptAPI::move_to, py::arg("x"), py::arg("y"), py::arg("z"), py::arg("phi") = 180.0,
             py::call_guard<py::gil_scoped_release>(),
             R"doc(Move the gripper tip to (x, y, z) with the gripper at `phi` degrees from the vertical.

One inverse-kinematics solution; raise kinematics.Unreachable, sending nothing, for a pose out of
reach.)doc")
        .def("move_line", &ScriptAPI::move_line, py::arg("x"), py::arg("y"), py::arg("z"),
             py::arg("phi") = 180.0, py::call_guard<py::gil_scoped_release>(),
             "Move the gripper tip along a straight line to (x, y, z), points 0.4 apart; points out of "
             "reach are skipped.")
        .def("gripper", &ScriptAPI::gripper, py::arg("angle"), py::call_guard<py::gil_scoped_release>(),
             "Set the gripper's servo angle (joint 4).")
        .def("wait", &ScriptAPI::wait, py::arg("seconds"), py::call_guard<py::gil_scoped_release>(),
             "Pause for `seconds`, or less when the stop event is set.")
        .def("hold", &ScriptAPI::hold, py::arg("joint") = py::none(),
             py::call_guard<py::gil_scoped_release>(),
             "Power joint `joint`, or every joint when it is None, where it stands.")
        .def("release", &ScriptAPI::release, py::arg("joint") = py::none(),
             py::call_guard<py::gil_scoped_release>(),
             "Take the power off joint `joint`, or off every joint when it is None.");
}

}  // namespace manipulator_sdk::python
