"""Helpers for the package's tests: a copy of the package with a calibration file of the test's
choosing, run in a fresh interpreter; code that may hang or crash run in processes forked from
one interpreter; and the simulated board on a pseudo-terminal."""

import json
import os
import pathlib
import subprocess
import sys
import time

import pytest

import manipulator_sdk

PACKAGE_DIR = pathlib.Path(manipulator_sdk.__file__).parent


class PackageCopy:
    """The built package in a directory of its own, so that a test chooses its calibration.json."""

    def __init__(self, root, calibration):
        self.root = root
        self.package = root / "manipulator_sdk"
        self.package.mkdir()
        extension = pathlib.Path(manipulator_sdk.__file__)
        (self.package / extension.name).symlink_to(extension)
        self.calibration = self.package / "calibration.json"
        if calibration is not None:
            self.calibration.write_text(
                calibration if isinstance(calibration, str) else json.dumps(calibration), encoding="utf-8")

    def run(self, code):
        """Runs `code` in a new interpreter that imports this copy; returns its standard output.

        The code reports through print(); a failure of the code fails the test.
        """
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                                env={**os.environ, "PYTHONPATH": str(self.root)})
        assert result.returncode == 0, result.stderr
        return result.stdout

    def results(self, code):
        """Runs `code`, whose last output line is a JSON value, and returns that value."""
        return json.loads(self.run(code).splitlines()[-1])


FORKING_CHILD = r"""
import json, os, sys, time
ROWS = json.loads(sys.argv[1])
device = sys.argv[2]
ROW_TIMEOUT_S = float(sys.argv[3])
PARALLEL = sys.argv[4] == "parallel"
read_end, write_end = os.pipe()
os.set_blocking(read_end, False)
import manipulator_sdk  # once, before the forks

def start(name, code):
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        report = lambda value: os.write(write_end, (json.dumps([name, value]) + "\n").encode())
        exec(code, {"report": report, "device": device})
        raise SystemExit(0)  # ends through the interpreter's own shutdown
    return pid

def finish(pid):
    deadline = time.monotonic() + ROW_TIMEOUT_S
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            return "hung"
        time.sleep(0.01)

if PARALLEL:
    pids = {name: start(name, code) for name, code in ROWS.items()}
    statuses = {name: finish(pid) for name, pid in pids.items()}
else:
    statuses = {name: finish(start(name, code)) for name, code in ROWS.items()}
reports = b""
while True:
    try:
        reports += os.read(read_end, 1 << 16)
    except BlockingIOError:
        break
values = dict(json.loads(line) for line in reports.decode().splitlines())
print(json.dumps({name: [values.get(name), status] for name, status in statuses.items()}))
"""


def run_forked(rows, device="", parallel=False, row_timeout=20):
    """Runs each row's code (name -> code) in a process of its own, forked from one interpreter
    that has imported the package, one after the other or all at once. The code finds the board's
    device as `device` and reports a JSON value through `report(value)`; ending its code, a row
    ends through the interpreter's own shutdown. Returns {name: [reported value or None, exit
    status from os.waitpid, or "hung" after row_timeout seconds]}."""
    result = subprocess.run(
        [sys.executable, "-c", FORKING_CHILD, json.dumps(rows), device, str(row_timeout),
         "parallel" if parallel else "sequential"],
        capture_output=True, text=True, timeout=row_timeout * len(rows) + 60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.splitlines()[-1])


@pytest.fixture
def package_copy(tmp_path):
    """package_copy(calibration) -> PackageCopy; calibration is a dict, a text, or None for no file."""
    return lambda calibration=None: PackageCopy(tmp_path, calibration)


class BoardSim:
    """The simulated board (board_sim): its device, its switches and the lines it received."""

    def __init__(self, program, log):
        self.log = log
        self.process = subprocess.Popen([program, f"--log={log}"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.device = self.process.stdout.readline().strip()
        if not self.device:
            raise RuntimeError("board_sim did not start")

    def control(self, command):
        """Applies a control command such as "silent on" and waits until the board has."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        reply = self.process.stdout.readline().strip()
        if reply != "ok":
            raise RuntimeError(f"board_sim refused {command!r}: {reply}")

    def received(self):
        """Every command text the board received, oldest first, without its check and line end."""
        text = self.log.read_text(encoding="utf-8") if self.log.exists() else ""
        return [line.rsplit("*", 1)[0] for line in text.splitlines()]

    def received_until(self, line, timeout=2.0):
        """received() once it holds `line` or `timeout` seconds have passed."""
        deadline = time.monotonic() + timeout
        while line not in self.received() and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.received()

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=2)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


@pytest.fixture
def board(tmp_path):
    program = os.environ.get("MANIP_BOARD_SIM")
    if not program:
        pytest.skip("MANIP_BOARD_SIM does not name the simulated board program")
    sim = BoardSim(program, tmp_path / "received.log")
    yield sim
    sim.close()
