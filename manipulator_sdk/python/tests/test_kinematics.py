"""Kinematics through the package: argument names, result kinds, Unreachable, and the figures of
the built-in calibration (checked in a copy of the package with a calibration file of its own)."""

import collections.abc
import json
import math
import random

import pytest

from manipulator_sdk import kinematics


def reachable_poses(count, seed):
    """Poses that forward_kinematics reaches from seeded random joint angles, whatever the links.

    The inverse turns the column toward the tip, so only poses whose tip lies ahead of the column
    along theta0 come back with the same phi.
    """
    rng = random.Random(seed)
    found = 0
    while found < count:
        theta = (rng.uniform(-170, 170), rng.uniform(-80, 80), rng.uniform(5, 150), rng.uniform(-120, 120))
        pose = kinematics.forward_kinematics(*theta)
        ahead = pose[0] * math.cos(math.radians(theta[0])) + pose[1] * math.sin(math.radians(theta[0]))
        if ahead > 1e-3:
            found += 1
            yield theta, pose


@pytest.mark.parametrize("elbow_up", [True, False])
def test_inverse_then_forward_gives_the_pose_back(elbow_up):
    for _, pose in reachable_poses(200, seed=7):
        theta = kinematics.inverse_kinematics(*pose, elbow_up=elbow_up)
        assert type(theta) is tuple and len(theta) == 4 and all(type(t) is float for t in theta)
        back = kinematics.forward_kinematics(*theta)
        assert back == pytest.approx(pose, abs=1e-6)


def test_arguments_by_name():
    pose = kinematics.forward_kinematics(theta3=110, theta2=60, theta1=10, theta0=0)
    assert type(pose) is tuple and all(type(v) is float for v in pose)
    x, y, z, phi = pose
    assert kinematics.inverse_kinematics(x=x, y=y, z=z, phi=phi) == pytest.approx((0, 10, 60, 110), abs=1e-6)
    assert kinematics.joint_angles_to_servo(theta0=0, theta1=0, theta2=0, theta3=0).keys() == {0, 1, 2, 3}
    with pytest.raises(TypeError):
        kinematics.inverse_kinematics(x, y, z)


def test_pose_out_of_reach_is_unreachable():
    assert issubclass(kinematics.Unreachable, ValueError)
    far = 10 * (kinematics.L1 + kinematics.L2 + kinematics.L3)
    with pytest.raises(kinematics.Unreachable, match=r"^Точка \(.*\) при phi=180\.0° недостижима"):
        kinematics.inverse_kinematics(far, 0.0, 0.0, 180.0)
    with pytest.raises(ValueError, match=r"при phi=180° недостижима"):
        kinematics.inverse_kinematics(far, 0.0, 0.0, 180)


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_nan_or_infinite_angles_and_poses_are_refused(bad):
    for pose in ((bad, 0, 5.0, 180.0), (2.2, 0, 5.0, bad), (2.2, bad, 5.0, 180.0), (2.2, 0, bad, 180.0)):
        with pytest.raises(ValueError, match="координаты и phi должны быть конечными числами") as raised:
            kinematics.inverse_kinematics(*pose)
        assert not isinstance(raised.value, kinematics.Unreachable)
    with pytest.raises(ValueError, match=r"^сустав 2: угол .* не является конечным числом"):
        kinematics.joint_angles_to_servo(0, 0, bad, 0)


@pytest.mark.parametrize("calibration, reason", [
    ('{"joint_zero_deg": {"0": 90, "1": NaN}}', "joint_zero_deg['1'] is NaN"),
    ('{"joint_safe_range_deg": {"1": [NaN, 100]}}', "joint_safe_range_deg['1'][0] is NaN"),
    ('{"link_lengths": {"l0_base": 1, "l1_shoulder_elbow": NaN, "l2_elbow_wrist": 3, "l3_wrist_tip": 4}}',
     "link_lengths member 'l1_shoulder_elbow' is not a finite number"),
], ids=["zero angle NaN", "bound NaN", "link length NaN"])
def test_nan_calibration_values_warn_and_give_the_built_in_tables(package_copy, calibration, reason):
    copy = package_copy(calibration)
    lines = copy.run("import manipulator_sdk.kinematics as k\n"
                     "print(dict(k.JOINT_ZERO_DEG), dict(k.JOINT_SAFE_RANGE), k.L1)").splitlines()
    assert lines == [f"kinematics: не удалось прочитать {copy.calibration} ({reason}),"
                     " использую неоткалиброванные значения по умолчанию — перемещения будут физически неточными"
                     " и сильно ограничены по диапазону!",
                     "{0: 90.0, 1: 90.0, 2: 90.0, 3: 90.0} {0: (0, 180), 1: (80, 100), 2: (80, 100), 3: (80, 100)} 2.6"]


def test_servo_and_joint_angles_convert_both_ways():
    servo = kinematics.joint_angles_to_servo(0, 0, 0, 0)
    assert list(servo) == [0, 1, 2, 3] and all(type(a) is int for a in servo.values())
    angles = kinematics.servo_to_joint_angles({3: servo[3], 1: servo[1]})
    assert list(angles.items()) == [(3, 0.0), (1, 0.0)] and all(type(a) is float for a in angles.values())
    assert kinematics.servo_to_joint_angles(list(servo.values())) == {0: 0.0, 1: 0.0, 2: 0.0, 3: 0.0}
    with pytest.raises(KeyError, match="4"):
        kinematics.servo_to_joint_angles([90, 90, 90, 90, 90])
    with pytest.raises(TypeError):
        kinematics.servo_to_joint_angles("90")


class ItemsOf:
    """A mapping as far as servo_to_joint_angles asks: something with items()."""

    def __init__(self, items):
        self._items = items

    def items(self):
        return self._items


@pytest.mark.parametrize("items", [[(0, 90, 1)], [(0,)], [5]], ids=["triple", "single", "no pair"])
def test_servo_angles_whose_items_are_no_pairs_are_refused(items):
    with pytest.raises(TypeError):
        kinematics.servo_to_joint_angles(ItemsOf(items))


def test_calibration_values_are_readable():
    assert isinstance(kinematics.CALIBRATION_PATH, str)
    assert kinematics.CALIBRATION_PATH.endswith("calibration.json")
    for table in (kinematics.JOINT_ZERO_DEG, kinematics.JOINT_SIGN, kinematics.JOINT_SAFE_RANGE):
        assert isinstance(table, collections.abc.Mapping)
        assert all(type(joint) is int for joint in table)
    assert dict(kinematics.JOINT_SIGN) == {0: 1, 1: 1, 2: 1, 3: 1}
    assert all(isinstance(low, (int, float)) and isinstance(high, (int, float))
               for low, high in kinematics.JOINT_SAFE_RANGE.values())
    assert all(isinstance(length, (int, float)) for length in
               (kinematics.L0_BASE, kinematics.L1, kinematics.L2, kinematics.L3))


BUILT_IN_FIGURES = """
import json, manipulator_sdk.kinematics as k
out = {}
out["forward"] = k.forward_kinematics(0, 10, 60, 110)
out["elbow_down"] = k.inverse_kinematics(*out["forward"], elbow_up=False)
out["upright"] = k.forward_kinematics(0, 0, 0, 0)
try:
    k.inverse_kinematics(130.0, 0.0, 90.0, 180.0)
except k.Unreachable as e:
    out["unreachable"] = str(e)
out["theta0"] = k.inverse_kinematics(0, 0, 5.0, 180.0)[0]
out["home"] = k.joint_angles_to_servo(0, 0, 0, 0)
out["clamped"] = k.joint_angles_to_servo(0, 30, 0, 0)
out["rounded"] = k.joint_angles_to_servo(0.5, 1.5, -0.5, 0)
out["ranges"] = [[j, list(r), type(r[0]).__name__] for j, r in k.JOINT_SAFE_RANGE.items()]
print(json.dumps(out))
"""


def test_figures_of_the_built_in_calibration(package_copy):
    out = package_copy({}).run(BUILT_IN_FIGURES).splitlines()
    assert out[:-1] == [
        "kinematics: сустав 1 — расчётный угол 120.0 вне безопасного диапазона [80, 100], подрезан до 100"]
    figures = json.loads(out[-1])
    assert figures["forward"] == pytest.approx([2.2369, 0, 3.7103, 180], abs=1e-4)
    assert figures["elbow_down"] == pytest.approx([0, 59.736, -60, 180.264], abs=1e-3)
    assert figures["upright"] == pytest.approx([0, 0, 7.6, 0])
    assert figures["unreachable"] == ("Точка (130.00, 0.00, 90.00) при phi=180.0° недостижима: "
                                      "расстояние до кисти 157.83 вне диапазона [0.70, 4.50]")
    assert figures["theta0"] == 0.0
    assert figures["home"] == {"0": 90, "1": 90, "2": 90, "3": 90}
    assert figures["clamped"] == {"0": 90, "1": 100, "2": 90, "3": 90}
    assert figures["rounded"] == {"0": 90, "1": 92, "2": 90, "3": 90}
    assert figures["ranges"] == [[0, [0, 180], "int"], [1, [80, 100], "int"], [2, [80, 100], "int"],
                                 [3, [80, 100], "int"]]
