"""The generator of the arm's model refuses fingers that cross anywhere in the gripper's safe range
or that do not close on a small part at its lower end."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "assets"))
import make_robot_model as generator  # noqa: E402

LINKS, GRIPPER_RANGE = generator.read_calibration(generator.DEFAULT_CALIBRATION)


def test_shipped_fingers_stay_apart_and_close_on_a_small_part():
    nodes = generator.build_nodes(LINKS, GRIPPER_RANGE)
    assert generator.finger_problems(nodes, GRIPPER_RANGE) == []
    low, high = GRIPPER_RANGE
    left, right = generator.finger_reach_across(nodes, low, generator.PAD_COLOUR)
    assert left - right == pytest.approx(generator.GRIP_WIDTH)
    # Opening only widens the room between them.
    gaps = [left - right for left, right in (generator.finger_reach_across(nodes, s) for s in generator.servo_steps(low, high))]
    assert gaps == sorted(gaps)


@pytest.mark.parametrize("built_for, checked, problems", [
    # Upright at servo 90: turned in toward 60, the fingers meet and pass each other on the way.
    ((90.0, 130.0), GRIPPER_RANGE,
     ["the fingers cross at gripper angles 60 to 78.5",
      "at gripper angle 60 the pads are -14.9 mm apart, not closed on a small part"]),
    # Upright at 60, asked to close further: at 50 the pads squeeze the room for a part away, at 40
    # they have passed each other.
    (GRIPPER_RANGE, (50.0, 130.0), ["at gripper angle 50 the pads are 1.1 mm apart, not closed on a small part"]),
    (GRIPPER_RANGE, (40.0, 130.0),
     ["the fingers cross at gripper angles 40 to 48.5",
      "at gripper angle 40 the pads are -7.3 mm apart, not closed on a small part"]),
    # Upright at 45: closed at 60 they still stand open, holding nothing small.
    ((45.0, 130.0), GRIPPER_RANGE, ["at gripper angle 60 the pads are 17.5 mm apart, not closed on a small part"]),
], ids=["upright at home", "closed past upright", "closed far past upright", "closed before upright"])
def test_fingers_that_cross_or_hold_nothing_are_found(built_for, checked, problems):
    assert generator.finger_problems(generator.build_nodes(LINKS, built_for), checked) == problems


def test_the_generator_writes_no_model_whose_fingers_cross(tmp_path, monkeypatch):
    output = tmp_path / "my_robot.glb"
    # Hinges this close to the arm's plane put the upright fingers' pads over it.
    monkeypatch.setattr(generator, "FINGER_SPREAD", 2.0)
    for extra in ([], ["--check"]):
        monkeypatch.setattr(sys, "argv", ["make_robot_model.py", "--output", str(output), *extra])
        with pytest.raises(SystemExit) as refused:
            generator.main()
        assert str(refused.value).startswith("the fingers cross at gripper angles 60 to 96.5; ")
        assert not output.exists()
