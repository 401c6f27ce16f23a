#pragma once
// ScriptAPI: the `arm` object of user scripts. Each motion call plays a one-step program through
// the player and returns when the motion has ended; home, hold and release go to the player's
// controller directly. Calls run on the caller's thread; the stop event may be set from another.

#include <optional>

#include "manipulator_sdk/number.h"
#include "manipulator_sdk/program_player.h"

namespace manipulator_sdk {

class ScriptAPI {
public:
    // Keeps the player (not owned); sends nothing.
    explicit ScriptAPI(ProgramPlayer& player) : m_player(player) {}

    // The player that the calls go through.
    ProgramPlayer& player() const { return m_player; }

    // Moves one joint to a servo angle.
    void set_joint(int joint, Number angle);
    // Sends the arm home, takes the kept angles to 90 and waits HOME_SETTLE_S (interruptibly).
    void home();
    // Moves the gripper tip to a pose through one inverse-kinematics solution.
    void move_to(Number x, Number y, Number z, Number phi = 180.0);
    // Moves the gripper tip along a straight line to a pose.
    void move_line(Number x, Number y, Number z, Number phi = 180.0);
    // Sets the gripper's servo angle.
    void gripper(Number angle);
    // Pauses for `seconds`.
    void wait(Number seconds);
    // Powers one joint, or all joints, where it stands.
    void hold(std::optional<int> joint = std::nullopt);
    // Takes the power off one joint, or all joints.
    void release(std::optional<int> joint = std::nullopt);

private:
    ProgramPlayer& m_player;
};

}  // namespace manipulator_sdk
