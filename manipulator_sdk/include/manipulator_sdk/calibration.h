#pragma once
// The arm's calibration: link lengths, servo zero angles, joint signs and safe servo ranges.
//
// A Calibration is a value: the conversions of kinematics.h take one, and tests and library users
// build their own. The one loaded from the calibration file (the second half of this header) is
// the default that every conversion without a calibration uses, and the one that the controllers,
// the player, the desk and the Python package use.
//
// The first use of the loaded calibration, from any thread, loads the calibration file once; a
// file that is missing or misshapen gives one warning line (messages.h) and the built-in values.
// A NaN value is misshapen, and so is an infinite link length; an infinite safe-range bound leaves
// that side of the range open. Afterwards it is read without locks; only save_calibration()
// changes it (the zero angles), and it must not run while another thread converts angles.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "manipulator_sdk/number.h"

namespace manipulator_sdk::kinematics {

// A joint index mapped to a value, kept in insertion order like the file's objects.
template <typename V>
using JointTable = std::vector<std::pair<int, V>>;

// (low, high) servo bounds of a joint.
using SafeRange = std::pair<Number, Number>;

// The joints whose angles the kinematics computes: 0 (the column) to 3 (the wrist).
inline constexpr int ARM_JOINTS = 4;

// Link lengths, whole or real as given, in one unit; named as the members of the calibration
// file's `link_lengths`. The defaults are the built-in lengths.
struct LinkLengths {
    Number l0_base = 1.8;            // foot of the column up to the shoulder axis (L0_BASE)
    Number l1_shoulder_elbow = 2.6;  // L1
    Number l2_elbow_wrist = 1.9;     // L2
    Number l3_wrist_tip = 1.3;       // wrist to the tip of the gripper (L3)
};

namespace detail {
// The link lengths as the kinematics computes with them, with the terms that only depend on them.
struct PreparedLinks {
    double l0 = 0, l1 = 0, l2 = 0, l3 = 0;
    double l1_squared = 0, l2_squared = 0;
    double l1_l2_twice = 0;               // 2 * l1 * l2
    double reach_min = 0, reach_max = 0;  // the distances of the wrist from the shoulder the arm reaches
};

// What joint_angles_to_servo() reads of one of joints 0 to 3.
struct PreparedJoint {
    bool has_zero = false;     // the zero-angle table lists the joint
    double zero = 0;           // its zero angle, when listed
    double sign = 1;           // its sign
    SafeRange range;           // its safe range (Calibration::safe_range())
    double low = 0, high = 0;  // the range's bounds as doubles
};

struct PreparedCalibration {
    PreparedLinks links;
    std::array<PreparedJoint, ARM_JOINTS> joints;
};
}  // namespace detail

class Calibration {
public:
    // The built-in calibration, which also serves when the calibration file cannot be read: the
    // built-in link lengths, zero angle 90.0 for joints 0 to 3, every sign +1, and the safe
    // ranges (0, 180) for joint 0 and (80, 100) for joints 1 to 3, whole numbers on purpose (the
    // console lines print them as "80", bounds from the file as "80.0").
    Calibration();

    const LinkLengths& link_lengths() const { return m_link_lengths; }
    // Servo angle at which each listed joint's angle is 0.
    const JointTable<Number>& zero_deg() const { return m_zero_deg; }
    // +1 or -1 for joints 0 to 3, the sign that relates a joint angle to its servo angle.
    const JointTable<int>& signs() const { return m_signs; }
    // Safe servo range of each listed joint.
    const JointTable<SafeRange>& safe_ranges() const { return m_safe_ranges; }
    // The safe range of `joint`, or the whole-number (0, 180) for a joint the table does not list.
    SafeRange safe_range(int joint) const;

    // The setters take the values as given; the checks of the calibration file (no NaN, finite
    // link lengths) are the load's.
    void set_link_lengths(const LinkLengths& lengths);
    // Exactly these joints have a zero angle; a conversion that needs another one fails.
    void set_zero_deg(JointTable<Number> zero_deg);
    // A joint already listed takes its new zero angle in its place; a new one goes last.
    void merge_zero_deg(const JointTable<Number>& zero_deg);
    // The signs of joints 0 to 3 in order, each +1 or -1.
    void set_signs(const std::array<int, ARM_JOINTS>& signs);
    // Exactly these joints have a safe range of their own; any other is held in (0, 180).
    void set_safe_ranges(JointTable<SafeRange> safe_ranges);

    // What the conversions compute with, kept ready as doubles whenever a value changes, so that a
    // conversion does no table look-up.
    const detail::PreparedCalibration& prepared() const { return m_prepared; }

private:
    void prepare();

    LinkLengths m_link_lengths;
    JointTable<Number> m_zero_deg;
    JointTable<int> m_signs;
    JointTable<SafeRange> m_safe_ranges;
    detail::PreparedCalibration m_prepared;
};

// --- The loaded calibration ---

// The calibration loaded from the calibration file, loading it on the first call from any thread.
// The reference stays valid for the life of the process; save_calibration() changes its zero
// angles in place.
const Calibration& loaded_calibration();

// Path of the calibration file the tables were loaded from (CALIBRATION_PATH).
std::string calibration_path();
// Chooses the calibration file before the first use of the tables (the desk and the Python
// package point it at their data); returns false, changing nothing, once they have been loaded.
// Without a call the installed library reads <prefix>/share/manipulator_desk/manipulator_sdk/
// calibration.json of its own prefix, and a build tree the source tree's manipulator_sdk/calibration.json.
bool set_calibration_path(const std::string& path);

// The loaded calibration under the names that library users know it by.
// Link lengths, fixed at the load; whole or real as the file gives them.
Number L0_BASE();
Number L1();
Number L2();
Number L3();
// Servo angle at which each listed joint's angle is 0; save_calibration() changes it.
const JointTable<Number>& JOINT_ZERO_DEG();
// +1 or -1 for joints 0 to 3; a constant.
const JointTable<int>& JOINT_SIGN();
// Safe servo range of each listed joint; fixed at the load.
const JointTable<SafeRange>& JOINT_SAFE_RANGE();
// The safe range of `joint`, or the whole-number (0, 180) for a joint the table does not list.
SafeRange safe_range(int joint);

// Merges new zero angles into JOINT_ZERO_DEG (a listed joint keeps its place, a new one goes
// last) and writes the whole table into the calibration file, with the rights of a plain write
// (file_io::save_file). A missing file is created. Throws std::system_error for a file that cannot be read or
// written, JsonParseError for one that is not JSON and std::invalid_argument for one whose top
// level is not an object; such a file is left as it was. The new angles stay in effect in
// memory either way.
void save_calibration(const JointTable<Number>& new_zero_deg);

namespace detail {
// Loads the calibration afresh from `path`, as the first use does (tests of the load and the save,
// benchmarks and fuzzing only; the library itself loads once). Not safe while other threads use
// the loaded calibration.
void reload_calibration(const std::string& path);
}  // namespace detail

}  // namespace manipulator_sdk::kinematics
