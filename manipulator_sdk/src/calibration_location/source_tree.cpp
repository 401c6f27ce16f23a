// The library as linked from the build tree reads the source tree's calibration file, so that a
// build works without installing.

#include "loaded_calibration.h"

std::string manipulator_sdk::kinematics::detail::default_calibration_path() {
    return MANIP_SOURCE_CALIBRATION_PATH;
}
