"""Ctrl+C and the end of the interpreter while package calls wait without the interpreter lock.

Each table runs its rows in processes of their own (run_forked), so that a row that hangs or
aborts shows as that row's outcome."""

import json

from conftest import run_forked

# Far beyond the few hundredths of a second that a signal takes to end a call, far short of what
# each call below waits without one.
INTERRUPTED_WITHIN_S = 2.0

# A row's code: the names below, then the row's setup; the main thread then calls `blocking()`
# and another thread sends SIGINT once the main thread is inside the call. Reports the outcome
# and the seconds from the signal to the end of the call.
INTERRUPTED_CALL = """
import math, os, signal, sys, threading, time
from manipulator_sdk import ArmController, ProgramPlayer, ScriptAPI, Wait
from manipulator_sdk.arm_controller import Event

controller = ArmController()
controller.connect(device)
stop = Event()  # tested without the interpreter lock, so no Python code runs during a wait
player = ProgramPlayer(controller, stop)
arm = ScriptAPI(player)

def inside(thread, function):
    frame = sys._current_frames().get(thread.ident)
    return frame is not None and frame.f_code.co_name == function

def when_inside(thread, function, then):
    def watch():
        while not inside(thread, function):
            time.sleep(0.005)
        time.sleep(0.1)  # well into the call
        then()
    threading.Thread(target=watch, daemon=True).start()

{setup}
def blocking():
    {call}

sent_at = []
def interrupt():
    sent_at.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

when_inside(threading.main_thread(), "blocking", interrupt)
try:
    blocking()
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
report([outcome, time.monotonic() - sent_at[0]])
os._exit(0)
"""

HOLDS_THE_TURN = """
holder = threading.Thread(target=lambda: arm.wait(60), daemon=True)
holder.start()
while not inside(holder, "<lambda>"):
    time.sleep(0.005)
"""

# name: (setup, call, outcome). Every call waits far longer than INTERRUPTED_WITHIN_S by itself;
# the board is silent.
CTRL_C_CASES = {
    "get_positions(timeout=inf)": ("", "controller.get_positions(timeout=math.inf)", "KeyboardInterrupt"),
    "get_positions(timeout=60)": ("", "controller.get_positions(timeout=60)", "KeyboardInterrupt"),
    "arm.wait(60)": ("", "arm.wait(60)", "KeyboardInterrupt"),
    "player.run([Wait(60)])": ("", "player.run([Wait(60)])", "KeyboardInterrupt"),
    # Arrival checks of 0.4 s each until its deadline, then as long again: about 6 s.
    "arm.set_joint on a silent board": ("", "arm.set_joint(0, 180)", "KeyboardInterrupt"),
    "arm.home": ("", "arm.home(); arm.home()", "KeyboardInterrupt"),
    "waiting for the player's turn": (HOLDS_THE_TURN, "arm.wait(1)", "KeyboardInterrupt"),
    "Event.wait()": ("", "Event().wait()", "KeyboardInterrupt"),
    "LineQueue.get()": ("", "ArmController().incoming.get()", "KeyboardInterrupt"),
    "a handler that sets the stop event": ("signal.signal(signal.SIGINT, lambda *_: stop.set())", "arm.wait(60)",
                                           "returned"),
}


def test_ctrl_c_ends_every_waiting_call_at_once(board):
    board.control("silent on")
    rows = {name: INTERRUPTED_CALL.replace("{setup}", setup).replace("{call}", call)
            for name, (setup, call, _) in CTRL_C_CASES.items()}
    results = run_forked(rows, board.device)
    outcomes = {name: (value[0] if value else status) for name, (value, status) in results.items()}
    assert outcomes == {name: outcome for name, (_, _, outcome) in CTRL_C_CASES.items()}
    took = {name: round(value[1], 3) for name, (value, _) in results.items()}
    print("seconds from SIGINT to the end of the call:", json.dumps(took, indent=1))
    assert {name: seconds < INTERRUPTED_WITHIN_S for name, seconds in took.items()} == dict.fromkeys(took, True)
    # Nothing more went out once the calls were cut: the arm's one command, then its requests.
    assert [line for line in board.received() if line != "GET"] == ["SET 0 180", "HOME"]


# Daemon threads loop on package calls that let go of the interpreter lock while the main thread
# ends the interpreter: each call's setup and loop body.
DAEMON_CALLS = {
    "LineQueue.get": ("lines = ArmController().incoming",
                      "try:\n            lines.get(timeout=0.01)\n        except queue.Empty:\n            pass"),
    "Event.wait": ("event = Event()", "event.wait(0.01)"),
    # Its stop event, a threading.Event, is tested with the lock taken from inside the run.
    "ProgramPlayer.run": ("stopped = threading.Event()\n    stopped.set()\n"
                          "    player = ProgramPlayer(object(), stopped)",
                          "player.run([Wait(0.01)])"),
    "ArmController.disconnect": ("controller = ArmController()", "controller.disconnect()"),
}
DAEMON_LOOP = """
def {name}():
    {setup}
    while True:
        {call}
        looped[{number}].set()
threading.Thread(target={name}, daemon=True).start()
"""
DAEMON_RUN = ("import threading, queue\n"
              "from manipulator_sdk import ArmController, ProgramPlayer, Wait\n"
              "from manipulator_sdk.arm_controller import Event\n"
              f"looped = [threading.Event() for _ in range({len(DAEMON_CALLS)})]\n"
              + "".join(DAEMON_LOOP.replace("{name}", f"loop_{number}").replace("{number}", str(number))
                        .replace("{setup}", setup).replace("{call}", call)
                        for number, (setup, call) in enumerate(DAEMON_CALLS.values()))
              + "for each in looped:\n    each.wait()\n")
DAEMON_RUNS = 50


def test_interpreter_ends_cleanly_while_daemon_threads_wait_in_package_calls():
    rows = {f"run {run}": DAEMON_RUN for run in range(DAEMON_RUNS)}
    results = run_forked(rows, parallel=True)
    assert {name: status for name, (_, status) in results.items()} == dict.fromkeys(rows, 0)
