// ProgramPlayer and ScriptAPI in motion_program. The player drives an ArmController directly or
// any other Python object, a subclass of ArmController among them, through the controller's
// members; it tests a threading.Event or the package's own Event as its stop event. Every
// blocking call lets go of the interpreter lock, so that another Python thread can set the stop
// event meanwhile, and stays open to Ctrl+C (GilReleased).

#include <pybind11/stl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings.h"
#include "conversions.h"
#include "interpreter_lock.h"
#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/program_player.h"
#include "manipulator_sdk/script_api.h"

namespace manipulator_sdk::python {

namespace {

// A short text of `value` for an error message: its type's name and its repr, cut short.
std::string described(py::handle value) {
    constexpr std::size_t LONGEST_REPR = 60;
    std::string text = repr_guarded(value);
    if (text.size() > LONGEST_REPR) {
        text.resize(LONGEST_REPR);
        // Not in the middle of a character's UTF-8 bytes.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
        text += "…";
    }
    return std::string(Py_TYPE(value.ptr())->tp_name) + " " + text;
}

// What a controller written in Python returned from get_positions, as the player takes it: None,
// or a list (or tuple) of whole servo angles. Anything else is refused with an error that says
// what was expected and what came.
std::optional<std::vector<int>> positions_of(const py::object& returned) {
    if (returned.is_none()) return std::nullopt;
    const std::string expected = "get_positions() контроллера должен вернуть список целых углов или None";
    if (!py::isinstance<py::list>(returned) && !py::isinstance<py::tuple>(returned))
        throw py::type_error(expected + ", а вернул " + described(returned));
    // A snapshot, whatever other threads do to the list.
    const auto items = py::reinterpret_steal<py::tuple>(guarded(PySequence_Tuple, returned.ptr()));
    if (!items) throw py::error_already_set();
    std::vector<int> angles;
    for (std::size_t joint = 0; joint < items.size(); ++joint) {
        const py::handle angle = items[joint];
        const auto found = [&](const char* what) {
            return expected + ", а в ответе " + described(returned) + " на месте " + std::to_string(joint) +
                   " стоит " + what + described(angle);
        };
        if (!PyIndex_Check(angle.ptr())) throw py::type_error(found(""));
        const auto whole = py::reinterpret_steal<py::object>(guarded(PyNumber_Index, angle.ptr()));
        if (!whole) throw py::error_already_set();
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(whole.ptr(), &overflow);
        if (overflow || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            throw py::value_error(found("число вне диапазона углов: "));
        angles.push_back(static_cast<int>(value));
    }
    return angles;
}

// A controller written in Python (any object with the controller's members), called from the
// player's thread with the interpreter lock taken around each call.
class PythonController final : public Controller {
public:
    explicit PythonController(py::object target) : m_target(std::move(target)) {}

    bool is_connected() const override {
        const GilTaken gil;
        return truth_guarded(attribute_guarded(m_target, "is_connected"));
    }
    std::optional<std::string> set_joint(int joint, double angle) override {
        const GilTaken gil;
        const py::object frame = call("set_joint", joint, angle);
        if (!py::isinstance<py::str>(frame)) return std::nullopt;
        return frame.cast<std::string>();
    }
    void home() override {
        const GilTaken gil;
        call("home");
    }
    void stop() override {
        const GilTaken gil;
        call("stop");
    }
    void hold(std::optional<int> joint) override {
        const GilTaken gil;
        call("hold", joint);
    }
    void release(std::optional<int> joint) override {
        const GilTaken gil;
        call("release", joint);
    }
    std::string send(const std::string& line) override {
        const GilTaken gil;
        return py::str(call("send", line));
    }
    std::optional<std::vector<int>> get_positions(double timeout_s) override {
        const GilTaken gil;
        py::dict timeout;
        timeout["timeout"] = timeout_s;
        return positions_of(call_guarded(attribute_guarded(m_target, "get_positions"), py::tuple(), timeout));
    }
    double seconds_since_rx() const override {
        const GilTaken gil;
        const py::object seconds = call("seconds_since_rx");
        if (!PyNumber_Check(seconds.ptr()) || PyComplex_Check(seconds.ptr()))
            throw py::type_error("seconds_since_rx() контроллера должен вернуть число секунд, а вернул " +
                                 described(seconds));
        const double value = guarded(PyFloat_AsDouble, seconds.ptr());
        if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return value;
    }
    LineQueue& incoming() override {
        // Only the desk drains a controller's queue, and never through the player.
        throw std::logic_error("a controller written in Python has no line queue of the library");
    }

private:
    // Calls the member `name` with `args`; the caller holds a GilTaken.
    template <class... Args>
    py::object call(const char* name, Args&&... args) const {
        return call_guarded(attribute_guarded(m_target, name), py::make_tuple(std::forward<Args>(args)...));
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
            const GilReleased released;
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
        const GilReleased released;
        action();
    }

private:
    // A controller object and what the player drives: a plain ArmController itself, or an
    // adapter that calls the Python object's members. An instance of a subclass of ArmController
    // is driven through its members too, so that what it overrides (a safety limit of its own,
    // logging) is what the player calls.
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
        if (controller.get_type().is(py::type::of<ArmController>())) {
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
            const GilTaken gil;
            return truth_guarded(call_guarded(attribute_guarded(other, "is_set")));
        };
    }

    static ProgramPlayer::AngleCallback angle_callback_of(const py::object& on_angle) {
        if (on_angle.is_none()) return {};
        PyObject* callback = on_angle.ptr();
        return [callback](int joint, Number angle) {
            const GilTaken gil;
            call_guarded(callback, py::make_tuple(joint, angle));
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

// The arguments of one `arm` call, bound to the call's parameters as Python binds a function's
// and converted with short errors that name the call and the argument ("gripper(): angle must be
// a number, not 'str'"), so that a student sees nothing of the binding layer.
class ArmArguments {
public:
    // A parameter with no default is required.
    struct Parameter {
        const char* name;
        std::optional<double> default_number = std::nullopt;
        bool defaults_to_none = false;
    };

    ArmArguments(const char* call, std::vector<Parameter> parameters, const py::args& args,
                 const py::kwargs& kwargs)
        : m_call(call), m_parameters(std::move(parameters)), m_values(m_parameters.size()) {
        if (args.size() > m_parameters.size()) too_many(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) m_values[i] = args[i];
        for (const auto& [key, value] : kwargs) {
            const std::string name = py::str(key);
            const auto found = std::find_if(m_parameters.begin(), m_parameters.end(),
                                            [&](const Parameter& p) { return name == p.name; });
            if (found == m_parameters.end())
                throw py::type_error(m_call + "() got an unexpected keyword argument '" + name + "'");
            py::object& slot = m_values[static_cast<std::size_t>(found - m_parameters.begin())];
            if (slot) throw py::type_error(m_call + "() got multiple values for argument '" + name + "'");
            slot = py::reinterpret_borrow<py::object>(value);
        }
        std::vector<std::string> missing;
        for (std::size_t i = 0; i < m_parameters.size(); ++i)
            if (!m_values[i] && !m_parameters[i].default_number && !m_parameters[i].defaults_to_none)
                missing.push_back(m_parameters[i].name);
        if (!missing.empty()) report_missing(missing);
    }

    // The argument at `index` as a number of the step types.
    Number number(std::size_t index) const {
        const py::object& value = m_values[index];
        if (!value) return Number(*m_parameters[index].default_number);
        py::detail::make_caster<Number> number;
        if (PyComplex_Check(value.ptr()) || !number.load(value, true)) wrong_kind(index, "a number");
        return py::detail::cast_op<Number>(number);
    }
    // The argument at `index` as a joint index.
    int joint(std::size_t index) const {
        const py::object& value = m_values[index];
        if (!PyIndex_Check(value.ptr())) wrong_kind(index, "an integer");
        const auto whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!whole) throw py::error_already_set();
        int overflow = 0;
        const long long joint = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
        if (overflow || joint < std::numeric_limits<int>::min() || joint > std::numeric_limits<int>::max())
            throw py::value_error(m_call + "(): " + m_parameters[index].name +
                                  " out of range: " + std::string(py::str(whole)));
        return static_cast<int>(joint);
    }
    // The argument at `index` as a joint index, or none.
    std::optional<int> joint_or_none(std::size_t index) const {
        if (!m_values[index] || m_values[index].is_none()) return std::nullopt;
        return joint(index);
    }

private:
    [[noreturn]] void too_many(std::size_t given) const {
        // Counted as Python counts a method's: with the object itself.
        std::size_t required = 1;
        for (const Parameter& p : m_parameters) required += !p.default_number && !p.defaults_to_none;
        const std::size_t all = m_parameters.size() + 1;
        const std::string takes = required == all
                                      ? std::to_string(all)
                                      : "from " + std::to_string(required) + " to " + std::to_string(all);
        throw py::type_error(m_call + "() takes " + takes + " positional argument" + (all == 1 ? "" : "s") +
                             " but " + std::to_string(given + 1) + " were given");
    }
    [[noreturn]] void report_missing(const std::vector<std::string>& names) const {
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) list += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
            list += "'" + names[i] + "'";
        }
        throw py::type_error(m_call + "() missing " + std::to_string(names.size()) +
                             " required positional argument" + (names.size() == 1 ? "" : "s") + ": " + list);
    }
    [[noreturn]] void wrong_kind(std::size_t index, const char* expected) const {
        throw py::type_error(m_call + "(): " + m_parameters[index].name + " must be " + expected + ", not '" +
                             std::string(py::str(py::type::handle_of(m_values[index]).attr("__name__"))) +
                             "'");
    }

    std::string m_call;
    std::vector<Parameter> m_parameters;
    // The value of each parameter; none where it takes its default.
    std::vector<py::object> m_values;
};

// Runs `action` on the script object without the interpreter lock, keeping the player's
// controllers alive meanwhile. A script object that its owner has ended raises RuntimeError
// before the player is looked up or anything is sent.
template <class Action>
void call_arm(ScriptAPI& arm, Action&& action) {
    const ScriptAPI::Call call(arm);
    PythonPlayer::call_unlocked(call.player(), [&] { action(arm); });
}

// The binding of an `arm` call that takes one number.
auto number_call(const char* name, const char* parameter, void (ScriptAPI::*member)(Number)) {
    return [=](ScriptAPI& self, const py::args& args, const py::kwargs& kwargs) {
        const Number value = ArmArguments(name, {{parameter}}, args, kwargs).number(0);
        call_arm(self, [&](ScriptAPI& arm) { (arm.*member)(value); });
    };
}

// The binding of an `arm` call that takes a tool pose, phi 180 by default.
auto pose_call(const char* name, void (ScriptAPI::*member)(Number, Number, Number, Number)) {
    return [=](ScriptAPI& self, const py::args& args, const py::kwargs& kwargs) {
        const ArmArguments arguments(name, {{"x"}, {"y"}, {"z"}, {"phi", 180.0}}, args, kwargs);
        const Number x = arguments.number(0), y = arguments.number(1), z = arguments.number(2),
                     phi = arguments.number(3);
        call_arm(self, [&](ScriptAPI& arm) { (arm.*member)(x, y, z, phi); });
    };
}

// The binding of an `arm` call that takes one joint, or none for all.
auto joints_call(const char* name, void (ScriptAPI::*member)(std::optional<int>)) {
    return [=](ScriptAPI& self, const py::args& args, const py::kwargs& kwargs) {
        const auto joint = ArmArguments(name, {{"joint", {}, true}}, args, kwargs).joint_or_none(0);
        call_arm(self, [&](ScriptAPI& arm) { (arm.*member)(joint); });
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
calls on the thread that runs it; an instance of a subclass of ArmController is driven through
its own members, overrides included. `stop_event` is a threading.Event or an arm_controller.Event;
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

    // The calls of `arm` take their arguments as Python functions do, so their documentation
    // shows the parameters as written there rather than the binding's own signature.
    py::options arm_documentation;
    arm_documentation.disable_function_signatures();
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
             py::arg("player"), py::keep_alive<1, 2>(),
             "ScriptAPI(player)\n\nThe `arm` object over `player`.")
        .def(
            "set_joint",
            [](ScriptAPI& self, const py::args& args, const py::kwargs& kwargs) {
                const ArmArguments arguments("set_joint", {{"joint"}, {"angle"}}, args, kwargs);
                const int joint = arguments.joint(0);
                const Number angle = arguments.number(1);
                call_arm(self, [&](ScriptAPI& arm) { arm.set_joint(joint, angle); });
            },
            "set_joint(joint, angle)\n\nMove joint `joint` (0 to 4) to the servo angle `angle`.")
        .def(
            "home",
            [](ScriptAPI& self, const py::args& args, const py::kwargs& kwargs) {
                const ArmArguments arguments("home", {}, args, kwargs);
                call_arm(self, [](ScriptAPI& arm) { arm.home(); });
            },
            R"doc(home()

Send the arm home (every joint to 90) and wait 2.5 s for it, or less when the stop event is set.

The command goes out even when the stop event is set; the player's kept angles become 90.)doc")
        .def("move_to", pose_call("move_to", &ScriptAPI::move_to),
             R"doc(move_to(x, y, z, phi=180.0)

Move the gripper tip to (x, y, z) with the gripper at `phi` degrees from the vertical.

One inverse-kinematics solution; raise kinematics.Unreachable, sending nothing, for a pose out of
reach.)doc")
        .def("move_line", pose_call("move_line", &ScriptAPI::move_line),
             R"doc(move_line(x, y, z, phi=180.0)

Move the gripper tip along a straight line to (x, y, z), points 0.4 apart; points out of reach
are skipped.)doc")
        .def("gripper", number_call("gripper", "angle", &ScriptAPI::gripper),
             "gripper(angle)\n\nSet the gripper's servo angle (joint 4).")
        .def("wait", number_call("wait", "seconds", &ScriptAPI::wait),
             "wait(seconds)\n\nPause for `seconds`, or less when the stop event is set.")
        .def("hold", joints_call("hold", &ScriptAPI::hold),
             "hold(joint=None)\n\nPower joint `joint`, or every joint when it is None, where it stands.")
        .def("release", joints_call("release", &ScriptAPI::release),
             "release(joint=None)\n\nTake the power off joint `joint`, or off every joint when it is None.");
}

}  // namespace manipulator_sdk::python
