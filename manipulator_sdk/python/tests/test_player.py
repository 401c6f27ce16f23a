"""The player and the script object through the package, over a controller written in Python:
what reaches the controller, the angle callback, the stop event set from another thread, and
errors passing through unchanged."""

import math
import threading
import time

import pytest

from manipulator_sdk import ArmController, Gripper, MoveJoint, MoveLine, MovePTP, ProgramPlayer, ScriptAPI, Wait, kinematics
from manipulator_sdk.arm_controller import Event
from manipulator_sdk.motion_program import HOME_SETTLE_S


class RecordingController:
    """Answers at once with the angles it was last given, as a simulated controller does."""

    is_connected = False

    def __init__(self):
        self.calls = []
        self.kept = [90] * 5
        self.fail_with = None

    def set_joint(self, joint, angle):
        if self.fail_with:
            raise self.fail_with
        self.calls.append(("set_joint", joint, angle))
        self.kept[joint] = round(angle)

    def get_positions(self, timeout=1.0):
        self.calls.append(("get_positions", timeout))
        return list(self.kept)

    def home(self):
        self.calls.append(("home",))

    def hold(self, joint=None):
        self.calls.append(("hold", joint))

    def release(self, joint=None):
        self.calls.append(("release", joint))

    def commands(self):
        return [call for call in self.calls if call[0] != "get_positions"]


def seconds_of(action):
    start = time.monotonic()
    action()
    return time.monotonic() - start


def set_later(event, delay):
    """Sets `event` after `delay` seconds from a timer thread; returns the list that receives the
    time.monotonic() at which it was set."""
    set_at = []

    def set_now():
        set_at.append(time.monotonic())
        event.set()

    threading.Timer(delay, set_now).start()
    return set_at


@pytest.fixture
def controller():
    return RecordingController()


def test_run_commands_each_joint_and_reports_the_angles(controller):
    reported = []
    player = ProgramPlayer(controller, threading.Event(), on_angle=lambda joint, angle: reported.append((joint, angle)))
    player.run([MoveJoint({0: 60, 3: 90.0}), Gripper(30), Wait(0)])
    assert controller.commands() == [("set_joint", 0, 60), ("set_joint", 3, 90), ("set_joint", 4, 30)]
    assert reported == [(0, 60), (3, 90.0), (4, 30)]
    assert [type(angle) for _, angle in reported] == [int, float, int]
    assert ("get_positions", 0.4) in controller.calls
    assert player.current_servo == {0: 60, 1: 90, 2: 90, 3: 90.0, 4: 30}


def test_player_keeps_what_it_was_given(controller):
    event, callback = threading.Event(), print
    player = ProgramPlayer(controller, event, callback)
    assert player.controller is controller and player.stop_event is event and player.on_angle is callback
    assert ProgramPlayer(controller, event).on_angle is None
    assert player.current_servo == {0: 90, 1: 90, 2: 90, 3: 90, 4: 90}
    other = RecordingController()
    player.controller = other
    player.run([MoveJoint({0: 70}, blend=True)], hold=True, hold_joints=[1, 2])
    assert other.commands() == [("set_joint", 0, 70)] and controller.commands() == []


def test_sync_from_hardware_takes_the_reported_angles(controller):
    player = ProgramPlayer(controller, Event())
    controller.kept = [10, 20]
    assert player.sync_from_hardware() == {0: 10, 1: 20, 2: 90, 3: 90, 4: 90}
    assert controller.calls == [("get_positions", 1.0)]


@pytest.mark.parametrize("event", [threading.Event, Event], ids=["threading.Event", "arm_controller.Event"])
def test_stop_event_set_from_another_thread_ends_the_run(controller, event):
    stop = event()
    player = ProgramPlayer(controller, stop)
    set_at = set_later(stop, 0.2)
    took = seconds_of(lambda: player.run([Wait(10), MoveJoint({0: 10})]))
    ended_at = time.monotonic()
    # The run ended on the stop: not before it, and cut short of the wait's own 10 s.
    assert set_at and set_at[0] <= ended_at
    assert took < 10
    assert controller.commands() == []
    # Stopped already: back without sending, and short of the wait's own 10 s.
    assert seconds_of(lambda: player.run([Wait(10), MoveJoint({0: 10})])) < 10
    assert controller.commands() == [] and player.current_servo[0] == 90


@pytest.mark.parametrize("program, error, text", [
    ([MovePTP(1e6, 0, 0)], kinematics.Unreachable, "Точка (1000000.00, 0.00, 0.00)"),
    ([MoveLine(1, 1, 1, step=0)], ZeroDivisionError, "float division by zero"),
    ([MoveJoint({0: 10}, blend=True), 42], TypeError, "Неизвестный тип шага программы: 42"),
])
def test_errors_end_the_run_unchanged(controller, program, error, text):
    with pytest.raises(error) as raised:
        ProgramPlayer(controller, threading.Event()).run(program)
    assert text in str(raised.value)
    assert controller.commands() == [("set_joint", 0, 10)] * (len(program) - 1)


NAN = math.nan


@pytest.mark.parametrize("call", [
    lambda player, arm: arm.set_joint(1, NAN),
    lambda player, arm: arm.set_joint(1, math.inf),
    lambda player, arm: arm.gripper(NAN),
    lambda player, arm: arm.move_to(100, 0, 100, phi=NAN),
    lambda player, arm: arm.move_to(NAN, 0, 100),
    lambda player, arm: arm.move_line(2.0, 0, 5.0, phi=NAN),
    lambda player, arm: player.run([MoveJoint({0: 95, 1: NAN})]),
    lambda player, arm: player.run([MoveJoint({0: 95, 1: NAN}, blend=True)]),
], ids=["set_joint", "set_joint inf", "gripper", "move_to phi", "move_to x", "move_line phi", "step", "blended step"])
def test_nan_angle_or_pose_is_refused_before_anything_moves(controller, call):
    player = ProgramPlayer(controller, threading.Event())
    with pytest.raises(ValueError, match="не является конечным числом|должны быть конечными числами"):
        call(player, ScriptAPI(player))
    assert controller.commands() == []


def test_errors_of_the_controller_and_the_callback_pass_through(controller):
    def refuse(joint, angle):
        raise LookupError(f"no joint {joint}")

    with pytest.raises(LookupError, match="no joint 0"):
        ProgramPlayer(controller, threading.Event(), refuse).run([MoveJoint({0: 10})])
    controller.fail_with = RuntimeError("Не подключено")
    with pytest.raises(RuntimeError, match="^Не подключено$"):
        ScriptAPI(ProgramPlayer(controller, threading.Event())).set_joint(0, 10)


def test_stopped_run_does_not_raise_for_a_stray_element(controller):
    stop = threading.Event()
    stop.set()
    ProgramPlayer(controller, stop).run([42])
    assert controller.calls == []


def test_script_object_calls_by_name(controller):
    arm = ScriptAPI(ProgramPlayer(controller, threading.Event()))
    arm.set_joint(joint=0, angle=60)
    arm.gripper(angle=20)
    arm.hold()
    arm.hold(joint=3)
    arm.release(2)
    arm.wait(seconds=0)
    assert controller.commands() == [("set_joint", 0, 60), ("set_joint", 4, 20), ("hold", None), ("hold", 3),
                                     ("release", 2)]
    with pytest.raises(kinematics.Unreachable):
        arm.move_to(x=1e6, y=0, z=0, phi=90)
    with pytest.raises(TypeError):
        arm.set_joint(0, "60")


@pytest.mark.parametrize("call, kind, text", [
    (lambda arm: arm.gripper("много"), TypeError, "gripper(): angle must be a number, not 'str'"),
    (lambda arm: arm.wait(1j), TypeError, "wait(): seconds must be a number, not 'complex'"),
    (lambda arm: arm.move_to(1, None, 3), TypeError, "move_to(): y must be a number, not 'NoneType'"),
    (lambda arm: arm.set_joint(0.5, 90), TypeError, "set_joint(): joint must be an integer, not 'float'"),
    (lambda arm: arm.hold("3"), TypeError, "hold(): joint must be an integer, not 'str'"),
    (lambda arm: arm.release(10 ** 30), ValueError, "release(): joint out of range: " + str(10 ** 30)),
    (lambda arm: arm.gripper(), TypeError, "gripper() missing 1 required positional argument: 'angle'"),
    (lambda arm: arm.move_to(1), TypeError, "move_to() missing 2 required positional arguments: 'y' and 'z'"),
    (lambda arm: arm.move_line(), TypeError,
     "move_line() missing 3 required positional arguments: 'x', 'y', and 'z'"),
    (lambda arm: arm.home(1), TypeError, "home() takes 1 positional argument but 2 were given"),
    (lambda arm: arm.gripper(1, 2), TypeError, "gripper() takes 2 positional arguments but 3 were given"),
    (lambda arm: arm.hold(1, 2), TypeError, "hold() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda arm: arm.wait(second=1), TypeError, "wait() got an unexpected keyword argument 'second'"),
    (lambda arm: arm.set_joint(1, joint=2), TypeError, "set_joint() got multiple values for argument 'joint'"),
], ids=["text angle", "complex seconds", "None coordinate", "real joint", "text joint", "huge joint",
        "missing one", "missing two", "missing three", "one too many", "two too many", "optional too many",
        "unknown keyword", "given twice"])
def test_script_object_refuses_wrong_arguments_as_python_functions_do(controller, call, kind, text):
    arm = ScriptAPI(ProgramPlayer(controller, threading.Event()))
    with pytest.raises(kind) as error:
        call(arm)
    assert str(error.value) == text
    assert controller.calls == []


def test_script_object_with_the_stop_event_set(controller):
    stop = threading.Event()
    stop.set()
    player = ProgramPlayer(controller, stop)
    arm = ScriptAPI(player)
    # Back without sending, and short of the wait's own 10 s and of the home settle.
    took = seconds_of(lambda: (arm.set_joint(0, 10), arm.move_to(1, 1, 1), arm.move_line(1, 1, 1), arm.gripper(5),
                               arm.wait(10)))
    assert took < 10 and controller.calls == []
    player_angles = player.current_servo
    took = seconds_of(lambda: (arm.home(), arm.hold(1), arm.release()))
    assert took < HOME_SETTLE_S
    assert controller.calls == [("home",), ("hold", 1), ("release", None)]
    assert player.current_servo == player_angles == {0: 90, 1: 90, 2: 90, 3: 90, 4: 90}


def test_home_is_cut_short_by_the_stop_event(controller):
    stop = threading.Event()
    player = ProgramPlayer(controller, stop)
    player.run([MoveJoint({0: 30}, blend=True)])
    set_at = set_later(stop, 0.2)
    took = seconds_of(ScriptAPI(player).home)
    ended_at = time.monotonic()
    # Ended on the stop: not before it, and cut short of the home settle.
    assert set_at and set_at[0] <= ended_at
    assert took < HOME_SETTLE_S
    assert controller.commands()[-1] == ("home",)
    assert player.current_servo == {0: 90, 1: 90, 2: 90, 3: 90, 4: 90}


def test_one_player_and_script_object_used_by_several_threads_at_once(controller):
    """A script's threads may share one player and one `arm`: their calls take turns instead of
    tearing the kept angles apart, and every call reaches the controller."""
    stop = threading.Event()
    stop.set()  # home then returns at once, so the threads meet as often as they can
    player = ProgramPlayer(controller, stop)
    arm = ScriptAPI(player)
    rounds, errors = 300, []

    def loop():
        try:
            for _ in range(rounds):
                arm.home()
                assert sorted(player.sync_from_hardware()) == [0, 1, 2, 3, 4]
                assert len(player.current_servo) == 5
        except Exception as error:  # reported below: an assertion in a thread fails nothing
            errors.append(error)

    threads = [threading.Thread(target=loop) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert controller.calls.count(("home",)) == 4 * rounds
    assert player.current_servo == {joint: 90 for joint in range(5)}


class GuardedArm(ArmController):
    """A student's ArmController with a safety limit and a log of its own; never connected, so
    that only its overrides can answer."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def set_joint(self, joint, angle):
        self.calls.append(("set_joint", joint, min(angle, 120)))

    def get_positions(self, timeout=1.0):
        self.calls.append(("get_positions", timeout))
        return [120, 90, 90, 90, 90]

    def home(self):
        self.calls.append(("home",))


def test_subclass_of_arm_controller_is_driven_through_its_overrides():
    arm_controller, stop = GuardedArm(), Event()
    player = ProgramPlayer(arm_controller, stop)
    player.run([MoveJoint({0: 150}, blend=True)])
    assert player.sync_from_hardware()[0] == 120
    stop.set()  # home returns at once
    ScriptAPI(player).home()
    assert arm_controller.calls == [("set_joint", 0, 120), ("get_positions", 1.0), ("home",)]


EXPECTED_POSITIONS = "get_positions() контроллера должен вернуть список целых углов или None"


@pytest.mark.parametrize("returned, kind, text", [
    ("90 90 90", TypeError, ", а вернул str '90 90 90'"),
    (90, TypeError, ", а вернул int 90"),
    ({0: 90}, TypeError, ", а вернул dict {0: 90}"),
    ([90, 90.5], TypeError, ", а в ответе list [90, 90.5] на месте 1 стоит float 90.5"),
    ([None], TypeError, ", а в ответе list [None] на месте 0 стоит NoneType None"),
    ([10 ** 30], ValueError,
     ", а в ответе list [1000000000000000000000000000000] на месте 0 стоит число вне диапазона углов: "
     "int 1000000000000000000000000000000"),
    (["x" * 100], TypeError, f", а в ответе list ['{'x' * 58}… на месте 0 стоит str '{'x' * 59}…"),
], ids=["text", "number", "dict", "real angle", "None angle", "huge angle", "long text"])
def test_positions_of_a_python_controller_that_are_no_list_of_integers_are_refused(controller, returned, kind,
                                                                                    text):
    controller.get_positions = lambda timeout=1.0: returned
    with pytest.raises(kind) as error:
        ProgramPlayer(controller, Event()).sync_from_hardware()
    assert str(error.value) == EXPECTED_POSITIONS + text

