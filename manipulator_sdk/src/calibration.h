#pragma once
// The calibration in effect, as the conversions of kinematics.cpp read it. Reading it from the
// calibration file, choosing that file and saving the zero angles live in calibration.cpp; the
// public names are declared in kinematics.h.

#include <array>
#include <atomic>
#include <string>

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

// The link lengths as inverse_kinematics() reads them, with the terms that only depend on them.
struct Links {
    double l0 = 0, l1 = 0, l2 = 0, l3 = 0;
    double l1_squared = 0, l2_squared = 0;
    double l1_l2_twice = 0;               // 2 * l1 * l2
    double reach_min = 0, reach_max = 0;  // the distances of the wrist from the shoulder the arm reaches
};

struct Calibration {
    // Link lengths in the order of L0_BASE, L1, L2, L3, as the file gives them.
    std::array<Number, 4> lengths;
    Links links;
    JointTable<Number> zero_deg;
    JointTable<SafeRange> safe_range;
    std::array<ArmJoint, ARM_JOINTS> arm_joints;
};

namespace detail {
// The calibration in effect once it is loaded, else null. Its place never changes after the first
// load (a reload or a save changes it in place), so every conversion reads it through this one
// pointer instead of a call.
extern std::atomic<const Calibration*> loaded_calibration;
// Loads the calibration file on the first call from any thread.
const Calibration& load_calibration();
// The calibration file read when none has been chosen: the source tree's in a build tree, the
// installed one beside an installed library (src/calibration_location/).
std::string default_calibration_path();
}  // namespace detail

// The calibration in effect, loaded from the calibration file on the first call from any thread.
inline const Calibration& calibration() {
    if (const Calibration* cal = detail::loaded_calibration.load(std::memory_order_acquire)) return *cal;
    return detail::load_calibration();
}

}  // namespace manipulator_sdk::kinematics
