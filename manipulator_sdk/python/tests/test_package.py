"""The package as scripts see it: its public names and their order, its modules, its calibration
file and its documentation."""

import importlib
import inspect
import os
import sys
import types

import pytest

import manipulator_sdk
from conftest import run_forked

PUBLIC_NAMES = [
    "ArmController", "BAUD_RATE", "NUM_JOINTS", "STEP_DEGREES", "STEP_DELAY_S", "kinematics",
    "Gripper", "MoveJoint", "MoveLine", "MovePTP", "ProgramPlayer", "ScriptAPI", "Wait",
    "program_from_json", "program_to_json",
]
MODULES = ["arm_controller", "kinematics", "motion_program"]


def test_public_names_in_their_order():
    assert manipulator_sdk.__all__ == PUBLIC_NAMES
    namespace = {}
    exec("from manipulator_sdk import *", namespace)
    assert [name for name in namespace if name != "__builtins__"] == PUBLIC_NAMES


@pytest.mark.parametrize("module", MODULES)
def test_modules_are_reachable_by_name(module):
    by_import = importlib.import_module(f"manipulator_sdk.{module}")
    assert by_import is getattr(manipulator_sdk, module)
    assert by_import is sys.modules[f"manipulator_sdk.{module}"]
    assert by_import.__name__ == f"manipulator_sdk.{module}"
    namespace = {}
    exec(f"import manipulator_sdk.{module}\nfrom manipulator_sdk import {module} as m", namespace)
    assert namespace["m"] is by_import


@pytest.mark.parametrize("name, module", [
    ("ArmController", "arm_controller"), ("STEP_DELAY_S", "arm_controller"), ("MovePTP", "motion_program"),
    ("ScriptAPI", "motion_program"), ("program_from_json", "motion_program"),
])
def test_public_names_are_the_modules_own(name, module):
    assert getattr(manipulator_sdk, name) is getattr(getattr(manipulator_sdk, module), name)


@pytest.mark.parametrize("name, value", [
    ("BAUD_RATE", 115200), ("NUM_JOINTS", 5), ("STEP_DEGREES", 2), ("STEP_DELAY_S", 0.012),
    ("motion_program.HOME_SETTLE_S", 2.5), ("motion_program.TRAVEL_SLACK", 1.1),
    ("motion_program.TRAJ_BLEND", 0.5), ("motion_program.JOINT_SETTLE_S", 0.05),
    ("motion_program.SEQ_SETTLE_S", 0.4), ("motion_program.FINAL_SETTLE_S", 0.35),
])
def test_constants_keep_their_kind(name, value):
    found = manipulator_sdk
    for part in name.split("."):
        found = getattr(found, part)
    assert found == value and type(found) is type(value)


def public_members(namespace):
    return [(name, getattr(namespace, name)) for name in dir(namespace) if not name.startswith("_")]


def test_every_public_name_has_a_docstring():
    undocumented = []
    for owner in [manipulator_sdk] + [getattr(manipulator_sdk, m) for m in MODULES]:
        if not inspect.getdoc(owner):
            undocumented.append(owner.__name__)
        for name, value in public_members(owner):
            if isinstance(value, (int, float, str, types.ModuleType)):
                continue  # constants are described in their module's docstring
            if not inspect.getdoc(value):
                undocumented.append(f"{owner.__name__}.{name}")
            if isinstance(value, type):
                own = [(member, attribute) for member, attribute in vars(value).items()
                       if not member.startswith("_")]
                for member, attribute in own:
                    if not inspect.getdoc(attribute):
                        undocumented.append(f"{owner.__name__}.{name}.{member}")
    assert undocumented == []


def test_calibration_file_beside_the_package_is_read_at_import(package_copy):
    copy = package_copy({"link_lengths": {"l0_base": 50, "l1_shoulder_elbow": 80.0, "l2_elbow_wrist": 70.0,
                                          "l3_wrist_tip": 40.0},
                         "joint_zero_deg": {"0": 92, "1": 88.5, "2": 90, "3": 90},
                         "joint_safe_range_deg": {"0": [10, 170]}})
    out = copy.results(
        "import json, manipulator_sdk.kinematics as k\n"
        "ranges = [[j, list(r), type(r[0]).__name__] for j, r in k.JOINT_SAFE_RANGE.items()]\n"
        "print(json.dumps([k.CALIBRATION_PATH, [k.L0_BASE, k.L1], [type(k.L0_BASE).__name__],"
        " list(k.JOINT_ZERO_DEG.items()), ranges]))")
    assert out == [str(copy.calibration), [50, 80.0], ["int"],
                   [[0, 92.0], [1, 88.5], [2, 90.0], [3, 90.0]], [[0, [10.0, 170.0], "float"]]]


def test_missing_calibration_file_warns_once_and_uses_built_in_values(package_copy):
    copy = package_copy(None)
    out = copy.run("import manipulator_sdk, manipulator_sdk.kinematics as k\n"
                   "print(dict(k.JOINT_SAFE_RANGE), k.L1)")
    lines = out.splitlines()
    assert len(lines) == 2
    assert lines[0].startswith(f"kinematics: не удалось прочитать {copy.calibration} (")
    assert lines[0].endswith("сильно ограничены по диапазону!")
    assert lines[1] == "{0: (0, 180), 1: (80, 100), 2: (80, 100), 3: (80, 100)} 2.6"


def test_calibration_path_that_is_no_regular_file_warns_at_once(package_copy):
    copy = package_copy(None)
    os.mkfifo(copy.calibration)  # no writer: opening it to read would wait for one
    lines = copy.run("import manipulator_sdk.kinematics as k\n"
                     "try:\n"
                     "    k.save_calibration({1: 87})\n"
                     "except OSError as e:\n"
                     "    print(e)\n"
                     "print(k.L1, k.JOINT_ZERO_DEG[1])").splitlines()
    assert lines == [f"kinematics: не удалось прочитать {copy.calibration} ({copy.calibration}: not a regular file),"
                     " использую неоткалиброванные значения по умолчанию — перемещения будут физически неточными"
                     " и сильно ограничены по диапазону!",
                     f"{copy.calibration}: not a regular file",
                     "2.6 87"]
    assert copy.calibration.is_fifo()


def test_save_calibration_writes_back_a_lone_surrogate_as_its_escape(package_copy):
    copy = package_copy('{"note": "\\udc00 \u0436"}')
    copy.run("import manipulator_sdk.kinematics as k\nk.save_calibration({1: 87})")
    saved = copy.calibration.read_bytes().decode("utf-8")
    assert saved.startswith('{\n  "note": "\\udc00 \u0436",\n')
    assert copy.run("import manipulator_sdk.kinematics as k\nprint(k.JOINT_ZERO_DEG[1])") == "87.0\n"


def test_save_calibration_changes_the_zero_angles_at_once_and_in_the_file(package_copy):
    copy = package_copy({"note": "kept", "joint_zero_deg": {"0": 90.0, "1": 90.0, "2": 90.0, "3": 90.0}})
    out = copy.results(
        "import json, manipulator_sdk.kinematics as k\n"
        "zero = k.JOINT_ZERO_DEG\n"
        "k.save_calibration({1: 87})\n"
        "print(json.dumps([list(zero.items()), type(zero[1]).__name__, k.joint_angles_to_servo(0, 0, 0, 0)[1]]))")
    assert out == [[[0, 90.0], [1, 87], [2, 90.0], [3, 90.0]], "int", 87]
    saved = copy.calibration.read_text(encoding="utf-8")
    assert saved.startswith('{\n  "note": "kept",\n  "joint_zero_deg": {\n    "0": 90.0,\n    "1": 87,')
    assert copy.results("import json, manipulator_sdk.kinematics as k\n"
                        "print(json.dumps(list(k.JOINT_ZERO_DEG.values())))") == [90.0, 87, 90.0, 90.0]


def test_save_calibration_leaves_a_file_that_is_not_json_alone(package_copy):
    copy = package_copy('{"joint_zero_deg": ')
    out = copy.results(
        "import json, manipulator_sdk.kinematics as k\n"
        "try:\n"
        "    k.save_calibration({1: 87})\n"
        "except json.JSONDecodeError as e:\n"
        "    print(json.dumps([e.lineno, e.colno, k.JOINT_ZERO_DEG[1]]))")
    assert out == [1, 20, 87]
    assert copy.calibration.read_text(encoding="utf-8") == '{"joint_zero_deg": '


def test_calibration_tables_are_read_only():
    zero = manipulator_sdk.kinematics.JOINT_ZERO_DEG
    with pytest.raises(TypeError):
        zero[0] = 100
    assert dict(zero) == zero and len(zero) == len(dict(zero))



# A use of an object whose constructor never ran, for every class of the package: the object as
# the one whose member is called, and as an argument of another call.
UNCONSTRUCTED_USES = {
    "ArmController": ["blank(ArmController).send('GET')", "blank(ArmController).is_connected",
                      "ProgramPlayer(blank(ArmController), Event())"],
    "Event": ["blank(Event).wait(0.01)", "blank(Event).set()", "ProgramPlayer(object(), blank(Event))"],
    "LineQueue": ["blank(LineQueue).get(timeout=0.01)", "blank(LineQueue).qsize()"],
    "ProgramPlayer": ["blank(ProgramPlayer).run([Wait(0)])", "blank(ProgramPlayer).current_servo",
                      "ScriptAPI(blank(ProgramPlayer))"],
    "ScriptAPI": ["blank(ScriptAPI).wait(0)", "blank(ScriptAPI).home()"],
    "MoveJoint": ["repr(blank(MoveJoint))", "blank(MoveJoint).angles"],
    "MovePTP": ["blank(MovePTP).x", "MovePTP(1, 2, 3) == blank(MovePTP)"],
    "MoveLine": ["str(blank(MoveLine))", "blank(MoveLine) == MoveLine(1, 2, 3)"],
    "Gripper": ["blank(Gripper).angle", "ProgramPlayer(object(), Event()).run([blank(Gripper)])"],
    "Wait": ["blank(Wait).seconds", "program_to_json([blank(Wait)])"],
    "_JointTable": ["len(blank(kinematics._JointTable))", "dict(blank(kinematics._JointTable))"],
}

UNCONSTRUCTED_USE = """
from manipulator_sdk import *
from manipulator_sdk.arm_controller import Event, LineQueue

def blank(cls):
    return cls.__new__(cls)

try:
    {use}
    report("no error")
except Exception as error:
    report([type(error).__name__, str(error)])
"""


def bound_classes():
    """The names of the classes that the package's modules bind from C++."""
    return {name for module in [manipulator_sdk] + [getattr(manipulator_sdk, m) for m in MODULES]
            for name, value in vars(module).items()
            if isinstance(value, type) and type(value).__name__ == "pybind11_type"}


def test_objects_whose_constructor_never_ran_are_refused():
    assert bound_classes() == set(UNCONSTRUCTED_USES)
    rows = {use: UNCONSTRUCTED_USE.replace("{use}", use) for uses in UNCONSTRUCTED_USES.values() for use in uses}
    results = run_forked(rows, parallel=True, row_timeout=10)
    refused = ["TypeError",
               "the object was made without its constructor (Cls.__new__(Cls)); make it by calling its class"]
    assert {use: value or status for use, (value, status) in results.items()} == dict.fromkeys(rows, refused)
    # The constructor may still run later and make the object whole.
    event = manipulator_sdk.arm_controller.Event.__new__(manipulator_sdk.arm_controller.Event)
    event.__init__()
    assert not event.wait(0)
