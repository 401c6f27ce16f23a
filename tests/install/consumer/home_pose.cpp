// A user's program: the calibration file the library read, and the tool pose with every joint at
// its zero angle, the arm standing straight up, as a program step.

#include <iostream>

#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/program.h"

int main() {
    namespace kinematics = manipulator_sdk::kinematics;
    const kinematics::Pose home = kinematics::forward_kinematics(0, 0, 0, 0);
    std::cout << kinematics::calibration_path() << '\n'
              << manipulator_sdk::to_string(manipulator_sdk::MovePTP{home.x, home.y, home.z, home.phi})
              << '\n';
}
