"""The player holds on to the controller it drives, and to no controller it has been pointed
away from: one replaced while the player is idle is let go at once, one replaced in the middle of
a run when the run has ended."""

import gc
import threading
import weakref

import pytest

from manipulator_sdk import ArmController, MoveJoint, ProgramPlayer, ScriptAPI


class Controller:
    """Answers at once with the angles it was last given."""

    is_connected = False

    def __init__(self):
        self.sent = []
        self.kept = [90] * 5

    def set_joint(self, joint, angle):
        self.sent.append((joint, angle))
        self.kept[joint] = round(angle)

    def get_positions(self, timeout=1.0):
        return list(self.kept)


def let_go(reference):
    gc.collect()
    return reference() is None


@pytest.mark.parametrize("kind", [Controller, ArmController], ids=["Python object", "ArmController"])
def test_replaced_controller_is_let_go(kind):
    first = kind()
    player = ProgramPlayer(first, threading.Event())
    first_ref = weakref.ref(first)
    del first
    replacements = [kind() for _ in range(3)]
    replacement_refs = [weakref.ref(r) for r in replacements]
    for replacement in replacements:
        player.controller = replacement
    del replacements, replacement

    assert let_go(first_ref)
    assert [let_go(r) for r in replacement_refs] == [True, True, False]
    assert player.controller is replacement_refs[-1]()


@pytest.mark.parametrize("play", [
    lambda player: player.run([MoveJoint({0: 80}), MoveJoint({1: 70})]),
    lambda player: (ScriptAPI(player).set_joint(0, 80), ScriptAPI(player).set_joint(1, 70)),
], ids=["ProgramPlayer.run", "ScriptAPI"])
def test_controller_replaced_during_a_run_is_let_go_when_the_run_ends(play):
    second = Controller()

    class Switching(Controller):
        """Points the player at `second` from inside its first command."""

        def set_joint(self, joint, angle):
            super().set_joint(joint, angle)
            player.controller = second

    first = Switching()
    player = ProgramPlayer(first, threading.Event())
    first_ref = weakref.ref(first)
    del first
    play(player)

    assert second.sent == [(1, 70)]
    assert let_go(first_ref)
