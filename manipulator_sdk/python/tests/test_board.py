"""The package driving the simulated board over its pseudo-terminal: a script object over an
ArmController, stopped from another Python thread with a threading.Event."""

import math
import queue
import threading
import time

import pytest

from manipulator_sdk import ArmController, ProgramPlayer, ScriptAPI
from manipulator_sdk.arm_controller import Event
from manipulator_sdk.motion_program import HOME_SETTLE_S

# Far beyond what any answer of the simulated board takes to come; only keeps a fault from
# hanging a test.
GENEROUS = 30


@pytest.fixture
def controller(board):
    arm_controller = ArmController()
    arm_controller.connect(board.device)
    yield arm_controller
    arm_controller.disconnect()


def test_script_object_drives_the_board(board, controller):
    assert controller.is_connected
    assert controller.incoming.get(timeout=GENEROUS) == "READY"
    arm = ScriptAPI(ProgramPlayer(controller, threading.Event()))
    arm.home()
    arm.set_joint(0, 60)
    assert controller.get_positions(timeout=GENEROUS) == [60, 90, 90, 90, 90]
    sent = [line for line in board.received() if line != "GET"]
    assert sent == ["HOME", "SET 0 60"]
    # The report reaches the line queue just after get_positions has it.
    lines = [controller.incoming.get(timeout=GENEROUS)]
    while lines[-1] != "POS 60 90 90 90 90":
        lines.append(controller.incoming.get(timeout=GENEROUS))
    while not controller.incoming.empty():
        lines.append(controller.incoming.get_nowait())
    assert "OK HOME" in lines and "OK SET 0 60" in lines
    with pytest.raises(queue.Empty):
        controller.incoming.get_nowait()


def test_stop_from_another_thread(board, controller):
    stop = threading.Event()
    arm = ScriptAPI(ProgramPlayer(controller, stop))
    took = {}

    def script():
        start = time.monotonic()
        arm.set_joint(0, 150)
        arm.wait(10)
        took["motions"] = time.monotonic() - start
        arm.set_joint(0, 30)
        arm.move_to(1, 0, 3)
        arm.home()
        arm.hold(3)
        arm.release()
        took["script"] = time.monotonic() - start

    run_thread = threading.Thread(target=script)
    run_thread.start()
    # Stop once the first motion is under way.
    assert "SET 0 150" in board.received_until("SET 0 150", timeout=GENEROUS)
    stop.set()
    run_thread.join(timeout=GENEROUS)
    assert not run_thread.is_alive()
    # Cut short of the 10 s wait, and of the home settle after it; the commands show the same.
    assert took["motions"] < 10 and took["script"] - took["motions"] < HOME_SETTLE_S
    received = board.received_until("RELEASE", timeout=GENEROUS)
    assert [line for line in received if line != "GET"] == ["SET 0 150", "HOME", "HOLD 3", "RELEASE"]
    stop.clear()
    arm.set_joint(0, 100)
    assert "SET 0 100" in board.received_until("SET 0 100", timeout=GENEROUS)


def test_connection_errors(board, controller):
    with pytest.raises(RuntimeError, match="^Уже подключено$"):
        controller.connect(board.device)
    controller.disconnect()
    assert not controller.is_connected
    with pytest.raises(RuntimeError, match="^Не подключено$"):
        ScriptAPI(ProgramPlayer(controller, threading.Event())).set_joint(0, 10)
    with pytest.raises(RuntimeError, match="^Не подключено$"):
        controller.get_positions()
    with pytest.raises(FileNotFoundError):
        ArmController().connect(board.device + "-missing")


def test_lost_board_sets_connection_lost(board, controller):
    assert not controller.connection_lost.wait(0.05)
    board.control("vanish")
    assert controller.connection_lost.wait(timeout=GENEROUS)
    assert controller.is_connected
    # A link that can no longer write takes no more commands.
    for command in (lambda: controller.send("GET"), controller.home, controller.stop):
        with pytest.raises(RuntimeError, match="^Не подключено$"):
            command()
    controller.disconnect()
    assert controller.stop_reader.is_set() and not controller.is_connected


def test_nan_angle_never_reaches_the_board(board, controller):
    assert controller.incoming.get(timeout=GENEROUS) == "READY"
    for angle in (math.nan, math.inf):
        with pytest.raises(ValueError, match="^сустав 1: угол (nan|inf) не является конечным числом"):
            controller.set_joint(1, angle)
    controller.home()
    # The frame sent after the refusals is the first the board receives.
    assert board.received_until("HOME", timeout=GENEROUS) == ["HOME"]


def test_command_text_with_a_control_character_never_reaches_the_board(board, controller):
    assert controller.incoming.get(timeout=GENEROUS) == "READY"
    with pytest.raises(ValueError, match="control character 0x0A"):
        controller.send("SET 1 175\nGET")
    controller.home()
    # The frame sent after the refusal is the first the board receives.
    assert board.received_until("HOME", timeout=GENEROUS) == ["HOME"]


def wait_ends_only_on(wait, answer):
    """Runs `wait` on a thread of its own, which must still be waiting a moment later and must end
    once `answer` has run; returns what `wait` returned."""
    result = []
    waiter = threading.Thread(target=lambda: result.append(wait()), daemon=True)
    waiter.start()
    waiter.join(0.2)
    assert waiter.is_alive()
    answer()
    waiter.join(GENEROUS)
    assert not waiter.is_alive()
    return result[0]


@pytest.mark.parametrize("timeout", [1e10, math.inf])
def test_time_outs_beyond_the_clocks_range_wait_until_answered(board, controller, timeout):
    assert controller.incoming.get(timeout=GENEROUS) == "READY"
    board.control("silent on")
    event = Event()
    assert wait_ends_only_on(lambda: event.wait(timeout), event.set) is True
    assert wait_ends_only_on(lambda: controller.incoming.get(timeout=timeout),
                             lambda: board.control("say HELLO")) == "HELLO"

    def report():
        # Once the request is on the board, a report is no longer dropped as an earlier one.
        assert "GET" in board.received_until("GET", timeout=GENEROUS)
        board.control("say POS 10 20 30 40 50")
    assert wait_ends_only_on(lambda: controller.get_positions(timeout=timeout), report) == [10, 20, 30, 40, 50]


def test_nan_time_outs_are_refused(board, controller):
    with pytest.raises(ValueError, match="'timeout' must be a number, not nan"):
        Event().wait(math.nan)
    with pytest.raises(ValueError, match="'timeout' must be a number, not nan"):
        controller.incoming.get(timeout=math.nan)
    with pytest.raises(ValueError, match="'timeout' must be a number, not nan"):
        controller.get_positions(timeout=math.nan)
    controller.home()
    # Nothing was sent for the refused request.
    assert board.received_until("HOME", timeout=GENEROUS) == ["HOME"]


@pytest.mark.parametrize("end", [
    lambda board, controller: controller.disconnect(),
    lambda board, controller: controller.connection_lost.set(),
    lambda board, controller: board.control("vanish"),
], ids=["disconnect from another thread", "connection_lost set by the owner", "board gone"])
def test_position_wait_ends_with_its_connection(board, controller, end):
    board.control("silent on")
    assert wait_ends_only_on(lambda: controller.get_positions(timeout=math.inf),
                             lambda: end(board, controller)) is None
