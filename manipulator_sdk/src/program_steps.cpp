// The steps themselves: MoveJoint's equality, which compares its angles as a mapping, and the
// current pose as a step.

#include <algorithm>

#include "manipulator_sdk/program.h"

namespace manipulator_sdk {

bool operator==(const MoveJoint& a, const MoveJoint& b) {
    if (a.blend != b.blend || a.angles.size() != b.angles.size()) return false;
    return std::all_of(a.angles.begin(), a.angles.end(), [&](const auto& entry) {
        auto found = std::find_if(b.angles.begin(), b.angles.end(),
                                  [&](const auto& other) { return other.first == entry.first; });
        return found != b.angles.end() && found->second == entry.second;
    });
}

MoveJoint current_pose_as_step(std::span<const Number> servo_angles) {
    MoveJoint step;
    step.angles.reserve(servo_angles.size());
    for (std::size_t i = 0; i < servo_angles.size(); ++i)
        step.angles.emplace_back(static_cast<int>(i), servo_angles[i]);
    return step;
}

}  // namespace manipulator_sdk
