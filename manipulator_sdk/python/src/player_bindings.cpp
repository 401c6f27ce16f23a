// ProgramPlayer and ScriptAPI in motion_program. The player drives an ArmController directly or
// any Python object with the controller's members; it tests a threading.Event or the package's
// own Event as its stop event. Every blocking call lets go of the interpreter lock, so that
// another Python thread can set the stop event meanwhile.

#include <pybind11/stl.h>

#include <memory>
#include <unordered_map>
#include <utility>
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
//
// The player calls its controller without the interpreter lock. Re-pointing it takes the
// player's turn, so it waits for a run of another thread to end; but a callback or a Python
// controller may re-point it from inside a run on the same thread. A controller that is replaced
// while a call of the player is going on is therefore kept until the last such call has ended;
// one replaced while the player is idle is let go at once.
//
// Lock order: the player's turn first, then the interpreter lock (a run takes the latter around
// each call of Python code). So everything here lets go of the interpreter lock before it waits
// for the turn.
class PythonPlayer {
public:
    PythonPlayer(py::object controller, py::object stop_event, py::object on_angle)
        : m_driven(driven_of(std::move(controller))),
          m_stop_event(std::move(stop_event)),
          m_on_angle(std::move(on_angle)),
          m_player(*m_driven.controller, stop_test_of(m_stop_event), angle_callback_of(m_on_angle)) {
        players().emplace(&m_player, this);
    }
    PythonPlayer(const PythonPlayer&) = delete;
    PythonPlayer& operator=(const PythonPlayer&) = delete;
    ~PythonPlayer() { players().erase(&m_player); }

    ProgramPlayer& player() { return m_player; }
    const py::object& controller() const { return m_driven.object; }
    // Points the player at another controller once no run of another thread is going.
    void set_controller(py::object controller) {
        Driven next = driven_of(std::move(controller));
        ProgramPlayer::Turn turn;
        {
            const py::gil_scoped_release release;
            turn = m_player.take_turn();
        }
        m_player.set_controller(*next.controller);
        Driven replaced = std::exchange(m_driven, std::move(next));
        if (m_calls_going > 0) m_replaced.push_back(std::move(replaced));
    }
    const py::object& stop_event() const { return m_stop_event; }
    const py::object& on_angle() const { return m_on_angle; }

    // Calls `action`, which uses `player`, without the interpreter lock; called with the lock.
    // When `player` belongs to a PythonPlayer, its controllers stay alive until the call ends.
    template <class Action>
    static void call_unlocked(ProgramPlayer& player, Action&& action) {
        auto found = players().find(&player);
        CallGoing going(found == players().end() ? nullptr : found->second);
        py::gil_scoped_release release;
        action();
    }

private:
    // A controller object and what the player drives: the ArmController itself, or an adapter
    // that calls the Python object's members.
    struct Driven {
        py::object object;
        std::unique_ptr<PythonController> adapter;
        Controller* controller = nullptr;
    };

    // Counts a call of the player from its start to its end, both with the interpreter lock.
    class CallGoing {
    public:
        explicit CallGoing(PythonPlayer* owner) : m_owner(owner) {
            if (m_owner) ++m_owner->m_calls_going;
        }
        CallGoing(const CallGoing&) = delete;
        CallGoing& operator=(const CallGoing&) = delete;
        ~CallGoing() {
            if (m_owner && --m_owner->m_calls_going == 0) m_owner->m_replaced.clear();
        }

    private:
        PythonPlayer* m_owner;
    };

    // Every PythonPlayer by its ProgramPlayer, so that a ScriptAPI over one finds it; used with
    // the interpreter lock only.
    static std::unordered_map<const ProgramPlayer*, PythonPlayer*>& players() {
        static std::unordered_map<const ProgramPlayer*, PythonPlayer*> by_player;
        return by_player;
    }

    static Driven driven_of(py::object controller) {
        Driven driven;
        if (py::isinstance<ArmController>(controller)) {
            driven.controller = &controller.cast<ArmController&>();
        } else {
            driven.adapter = std::make_unique<PythonController>(controller);
            driven.controller = driven.adapter.get();
        }
        driven.object = std::move(controller);
        return driven;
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

    Driven m_driven;
    // Controllers replaced while a call was going on.
    std::vector<Driven> m_replaced;
    int m_calls_going = 0;
    py::object m_stop_event;
    py::object m_on_angle;
    ProgramPlayer m_player;
};

// A member of ScriptAPI bound so that it runs without the interpreter lock and keeps the
// player's controllers alive while it runs. A script object that its owner has ended raises
// RuntimeError before anything is looked up or sent.
template <class... Args>
auto unlocked(void (ScriptAPI::*member)(Args...)) {
    return [member](ScriptAPI& self, Args... args) {
        const ScriptAPI::Call call(self);
        PythonPlayer::call_unlocked(call.player(), [&] { (self.*member)(std::forward<Args>(args)...); });
    };
}

// Plays the steps of `program` up to its first element that is not a step, then raises the
// player's TypeError for that element unless the player was stopped meanwhile.
void run(PythonPlayer& self, const py::object& program, const py::object& /*hold*/,
         const py::object& /*hold_joints*/) {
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
    PythonPlayer::call_unlocked(player, [&] { player.run(steps); });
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
            "current_servo",
            [](PythonPlayer& self) {
                AngleMap angles;
                PythonPlayer::call_unlocked(self.player(), [&] { angles = self.player().current_servo(); });
                return py_dict_of(angles);
            },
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
                AngleMap angles;
                PythonPlayer::call_unlocked(self.player(),
                                            [&] { angles = self.player().sync_from_hardware(); });
                return py_dict_of(angles);
            },
            R"doc(Refresh `current_servo` from the controller's position report and return it as a new dict.

Blocks while the controller answers (up to 1 s on a silent board); without an answer the kept
angles stay as they were.)doc");

    // Shared: a program that hands its own script object to a script keeps a share of it, so
    // that it can end the object whatever the script did with it.
    py::class_<ScriptAPI, std::shared_ptr<ScriptAPI>>(
        m, "ScriptAPI",
        R"doc(The `arm` object of scripts: motion calls over a ProgramPlayer.

ScriptAPI(player) sends nothing. Each motion call plays a one-step program through the player and
returns when the motion has ended, settle pauses included. When the player's stop event is set,
the motion calls return at once without sending anything, while home, hold and release still
reach the controller. Errors pass through unchanged. The `arm` of a script run in the desk acts
for that run only: afterwards each of its calls raises RuntimeError and sends nothing.)doc")
        .def(py::init([](PythonPlayer& player) { return std::make_shared<ScriptAPI>(player.player()); }),
             py::arg("player"), py::keep_alive<1, 2>())
        .def("set_joint", unlocked(&ScriptAPI::set_joint), py::arg("joint"), py::arg("angle"),
             "Move joint `joint` (0 to 4) to the servo angle `angle`.")
        .def(
            "home", unlocked(&ScriptAPI::home),
            R"doc(Send the arm home (every joint to 90) and wait 2.5 s for it, or less when the stop event is set.

The command goes out even when the stop event is set; the player's kept angles become 90.)doc")
        .def("move_to", unlocked(&ScriptAPI::move_to), py::arg("x"), py::arg("y"), py::arg("z"),
             py::arg("phi") = 180.0,
             R"doc(Move the gripper tip to (x, y, z) with the gripper at `phi` degrees from the vertical.

One inverse-kinematics solution; raise kinematics.Unreachable, sending nothing, for a pose out of
reach.)doc")
        .def("move_line", unlocked(&ScriptAPI::move_line), py::arg("x"), py::arg("y"), py::arg("z"),
             py::arg("phi") = 180.0,
             "Move the gripper tip along a straight line to (x, y, z), points 0.4 apart; points out of "
             "reach are skipped.")
        .def("gripper", unlocked(&ScriptAPI::gripper), py::arg("angle"),
             "Set the gripper's servo angle (joint 4).")
        .def("wait", unlocked(&ScriptAPI::wait), py::arg("seconds"),
             "Pause for `seconds`, or less when the stop event is set.")
        .def("hold", unlocked(&ScriptAPI::hold), py::arg("joint") = py::none(),
             "Power joint `joint`, or every joint when it is None, where it stands.")
        .def("release", unlocked(&ScriptAPI::release), py::arg("joint") = py::none(),
             "Take the power off joint `joint`, or off every joint when it is None.");
}

}  // namespace manipulator_sdk::python
