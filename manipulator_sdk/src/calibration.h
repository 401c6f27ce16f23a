#pragma once
// The calibration in effect, as the conversions of kinematics.cpp read it. Reading it from the
// calibration file, choosing that file and saving the zero angles live in calibration.cpp; the
// public names are declared in kinematics.h.

#include <array>

#include "manipulator_sdk/kinematics.h"

namespace manipulator_sdk::kinematics {

// The joints whose angles the kinematics computes: 0 (the column) to 3 (the wrist).
inline constexpr int ARM_JOINTS = 4;

// What the conversions read of joint 0..3, kept ready as doubles so that a conversion does no
// table look-up.
struct ArmJoint {
    bool has_zero = false;     // the zero-angle table lists the joint
    double zero = 0;           // its zero angle, when listed
    double sign = 1;           // its entry of JOINT_SIGN
    SafeRange range;           // its safe range (safe_range())
    double low = 0, high = 0;  // the range's bounds as doubles
};

struct Calibration {
    // Link lengths in the order of L0_BASE, L1, L2, L3: as the file gives them, and as doubles.
    std::array<Number, 4> lengths;
    std::array<double, 4> length_values;
    JointTable<Number> zero_deg;
    JointTable<SafeRange> safe_range;
    std::array<ArmJoint, ARM_JOINTS> arm_joints;
};

// The calibration in effect, loaded from the calibration file on the first call from any thread.
const Calibration& calibration();

}  // namespace manipulator_sdk::kinematics
