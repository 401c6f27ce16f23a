"""Program steps through the package: building them, their text form, their mappings and the
program file, with numbers keeping their kind all the way."""

import json

import pytest

from manipulator_sdk import Gripper, MoveJoint, MoveLine, MovePTP, Wait, program_from_json, program_to_json
from manipulator_sdk import motion_program


@pytest.mark.parametrize("step, text", [
    (MoveJoint({0: 90, 1: 90, 2: 90, 3: 90, 4: 90}),
     "MoveJoint(angles={0: 90, 1: 90, 2: 90, 3: 90, 4: 90}, blend=False)"),
    (MoveJoint(angles={}, blend=True), "MoveJoint(angles={}, blend=True)"),
    (MovePTP(130, 0, 90), "MovePTP(x=130, y=0, z=90, phi=180.0)"),
    (MovePTP(z=90, y=0, x=130, phi=165), "MovePTP(x=130, y=0, z=90, phi=165)"),
    (MoveLine(130.0, 0.0, 90.0), "MoveLine(x=130.0, y=0.0, z=90.0, phi=180.0, step=0.4)"),
    (MoveLine(1, 2, 3, step=1e-05), "MoveLine(x=1, y=2, z=3, phi=180.0, step=1e-05)"),
    (Gripper(60), "Gripper(angle=60)"),
    (Wait(seconds=1.5), "Wait(seconds=1.5)"),
])
def test_text_form(step, text):
    assert repr(step) == text
    assert str(step) == text


def test_fields_keep_their_kind():
    step = MoveLine(130, 0.0, 90)
    fields = [step.x, step.y, step.phi, step.step]
    assert [(value, type(value)) for value in fields] == [(130, int), (0.0, float), (180.0, float), (0.4, float)]
    angles = MoveJoint({"2": 90.0, 1: 45}).angles
    assert list(angles.items()) == [(2, 90.0), (1, 45)] and type(angles[2]) is float and type(angles[1]) is int


def test_steps_compare_by_fields():
    assert MovePTP(80, 0, 90) == MovePTP(80.0, 0, 90, 180)
    assert MoveJoint({0: 90, 1: 80}) == MoveJoint({1: 80, 0: 90.0})
    assert MoveJoint({0: 90}) != MoveJoint({0: 90}, blend=True)
    assert Wait(1) != Gripper(1)
    assert MovePTP(1, 2, 3) != "MovePTP(x=1, y=2, z=3, phi=180.0)"
    with pytest.raises(TypeError):
        hash(Wait(1))


def test_steps_cannot_be_changed():
    step = MovePTP(1, 2, 3)
    with pytest.raises(AttributeError):
        step.x = 5
    MoveJoint({0: 90}).angles[0] = 10  # a copy
    assert MoveJoint({0: 90}).angles == {0: 90}


@pytest.mark.parametrize("build, message", [
    (lambda: MovePTP("130", 0, 90), "MovePTP() argument 'x' must be a number, not 'str'"),
    (lambda: MoveJoint({0: 90}, blend=1), "MoveJoint() argument 'blend' must be a bool, not 'int'"),
    (lambda: MoveJoint([90, 90]), "MoveJoint() argument 'angles' must be a dict, not 'list'"),
    (lambda: Wait(None), "Wait() argument 'seconds' must be a number, not 'NoneType'"),
])
def test_values_of_the_wrong_kind_are_refused(build, message):
    with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        build()


PROGRAM = [
    MoveJoint({0: 90, 1: 85.5, 4: 30}, blend=True),
    MovePTP(130, 0.0, 90, 165),
    MoveLine(2.5, -1, 3.0, step=0.25),
    Gripper(60),
    Wait(0.5),
    MoveJoint({}),
]


def test_program_round_trip():
    text = program_to_json(PROGRAM)
    read = program_from_json(text)
    assert read == PROGRAM
    assert [type(s) for s in read] == [type(s) for s in PROGRAM]
    assert [repr(s) for s in read] == [repr(s) for s in PROGRAM]
    assert program_to_json(read) == text
    assert json.loads(text)[1] == {"x": 130, "y": 0.0, "z": 90, "phi": 165, "type": "MovePTP"}
    assert text.startswith('[\n  {\n    "angles": {\n      "0": 90,\n      "1": 85.5,')


def test_empty_program():
    assert program_to_json([]) == "[]"
    assert program_from_json("[]") == []


def test_file_defaults_and_key_order():
    read = program_from_json('[{"type": "MoveLine", "z": 3, "y": 2, "x": 1},'
                             ' {"angles": {"4": 10, "0": 20}, "type": "MoveJoint"}]')
    assert read == [MoveLine(1, 2, 3, 180.0, 0.4), MoveJoint({4: 10, 0: 20}, False)]
    assert list(read[1].angles) == [4, 0]


def test_step_mapping_round_trip():
    for step in PROGRAM:
        mapping = motion_program.step_to_dict(step)
        assert list(mapping)[-1] == "type" and mapping["type"] == type(step).__name__
        copy = dict(mapping)
        assert motion_program.step_from_dict(mapping) == step
        assert mapping == copy
    assert motion_program.step_to_dict(MoveJoint({3: 1})) == {"angles": {3: 1}, "blend": False, "type": "MoveJoint"}
    assert list(motion_program._STEP_TYPES) == ["MoveJoint", "MovePTP", "MoveLine", "Gripper", "Wait"]


def test_current_pose_as_step():
    step = motion_program.current_pose_as_step([90, 91.5, 80])
    assert step == MoveJoint({0: 90, 1: 91.5, 2: 80}) and step.blend is False


@pytest.mark.parametrize("text, kind, key_or_text", [
    ('[{"x": 1}]', KeyError, "type"),
    ('[{"type": "movejoint", "angles": {}}]', KeyError, "movejoint"),
    ('[{"type": 5}]', KeyError, "5"),
    ('[{"type": "MoveJoint"}]', KeyError, "angles"),
    ('[{"type": "MoveJoint", "angles": [1]}]', TypeError, "must be a dict, not 'list'"),
    ('[{"type": "MoveJoint", "angles": {"1.0": 90}}]', ValueError, "invalid literal for int() with base 10: '1.0'"),
    ('[{"type": "MovePTP", "x": 1}]', TypeError, "MovePTP() missing 2 required positional arguments: 'y' and 'z'"),
    ('[{"type": "Wait", "seconds": 1, "speed": 2}]', TypeError, "Wait() got an unexpected keyword argument 'speed'"),
    ('{"type": "Wait", "seconds": 1}', TypeError, "JSON array"),
    ('[1]', TypeError, "must be a JSON object"),
    ('[{"type": "\\udc00"}]', KeyError, "\udc00"),
])
def test_reading_errors(text, kind, key_or_text):
    with pytest.raises(kind) as error:
        program_from_json(text)
    if kind is KeyError:
        assert error.value.args == (key_or_text,)
    else:
        assert key_or_text in str(error.value)


@pytest.mark.parametrize("number", ["1e309", "-1e309", "0e400", "-0.0E+999"])
def test_numbers_beyond_the_doubles_range_read_as_by_json(number):
    text = f'[{{"type": "MovePTP", "x": {number}, "y": 0.5, "z": 1}}, {{"type": "Wait", "seconds": 1}}]'
    read = program_from_json(text)
    assert repr(read[0].x) == repr(json.loads(text)[0]["x"]) and read[1] == Wait(1)


@pytest.mark.parametrize("text, line, column", [
    ("", 1, 1),
    ('[\n  {"type": "Wait", "seconds": }\n]', 2, 31),
    ('\ufeff[]', 1, 1),
])
def test_text_that_is_not_json(text, line, column):
    with pytest.raises(json.JSONDecodeError) as error:
        program_from_json(text)
    assert (error.value.lineno, error.value.colno) == (line, column)
    assert error.value.doc == text
    assert str(error.value).endswith(f": line {line} column {column} (char {error.value.pos})")


@pytest.mark.parametrize("text", ["[]\0garbage", '[{"type": "Wait", "seconds": 1}] x', "1.5\0"])
def test_data_after_the_value_is_refused_as_by_json(text):
    with pytest.raises(json.JSONDecodeError) as expected:
        json.loads(text)
    with pytest.raises(json.JSONDecodeError) as error:
        program_from_json(text)
    assert (error.value.msg, error.value.lineno, error.value.colno, error.value.pos) == (
        expected.value.msg, expected.value.lineno, expected.value.colno, expected.value.pos)
    assert str(error.value) == str(expected.value)


def holding_itself():
    mapping = {}
    mapping["x"] = mapping
    return mapping


def nested(levels):
    mapping = {}
    for _ in range(levels):
        mapping = {"x": mapping}
    return mapping


@pytest.mark.parametrize("build", [
    Wait,
    MoveJoint,
    lambda mapping: MoveJoint({0: mapping}),
    motion_program.step_from_dict,
    lambda mapping: motion_program.step_from_dict({"type": "Wait", "seconds": mapping}),
], ids=["Wait", "MoveJoint", "MoveJoint angle", "step_from_dict", "step_from_dict field"])
@pytest.mark.parametrize("mapping", [holding_itself, lambda: nested(100_000)], ids=["itself", "100000 deep"])
def test_mappings_nested_without_end_raise_recursion_error(build, mapping):
    with pytest.raises(RecursionError):
        build(mapping())


def test_step_from_dict_errors_and_input_left_alone():
    mapping = {"type": "MoveJoint", "angles": {" +1 ": 90, "01": 80, "1": 70}}
    assert motion_program.step_from_dict(mapping) == MoveJoint({1: 70})
    assert mapping == {"type": "MoveJoint", "angles": {" +1 ": 90, "01": 80, "1": 70}}
    with pytest.raises(KeyError):
        motion_program.step_from_dict({})
    with pytest.raises(KeyError) as error:
        motion_program.step_from_dict({"type": "\udc00"})
    assert error.value.args == ("\udc00",)
    with pytest.raises(TypeError):
        motion_program.step_from_dict([("type", "Wait")])
    with pytest.raises(TypeError):
        motion_program.step_to_dict({"type": "Wait"})
    with pytest.raises(TypeError, match="is not a program step"):
        program_to_json([Wait(1), "Wait(2)"])



class EmptiesItsMapping:
    """A number whose conversion empties the mapping that holds it, dropping the last other
    reference to itself and to its key, then fails."""

    def __init__(self, mapping):
        self.mapping = mapping

    def __index__(self):
        self.mapping.clear()
        raise TypeError("no index today")

    __float__ = __index__


@pytest.mark.parametrize("make_step", [
    MoveJoint,
    lambda angles: motion_program.step_from_dict({"type": "MoveJoint", "angles": angles}),
], ids=["MoveJoint", "step_from_dict"])
def test_an_angle_that_empties_its_mapping_while_converted_is_refused_safely(make_step):
    angles = {}
    angles["0"] = EmptiesItsMapping(angles)
    with pytest.raises(TypeError, match="EmptiesItsMapping"):
        make_step(angles)
