#pragma once
// The loaded calibration as the library's own code reaches it: without a call once it is loaded.
// Reading it from the calibration file, choosing that file and saving the zero angles live in
// calibration.cpp; the public names are declared in calibration.h.

#include <atomic>
#include <string>

#include "manipulator_sdk/calibration.h"

namespace manipulator_sdk::kinematics {

namespace detail {
// The loaded calibration once it is loaded, else null. Its place never changes after the first
// load (a reload or a save changes it in place), so every conversion reads it through this one
// pointer instead of a call.
extern std::atomic<const Calibration*> loaded_address;
// Loads the calibration file on the first call from any thread.
const Calibration& load_calibration();
// The calibration file read when none has been chosen: the source tree's in a build tree, the
// installed one beside an installed library (src/calibration_location/).
std::string default_calibration_path();
}  // namespace detail

// loaded_calibration(), inline for the conversions that use it.
inline const Calibration& loaded() {
    if (const Calibration* cal = detail::loaded_address.load(std::memory_order_acquire)) return *cal;
    return detail::load_calibration();
}

}  // namespace manipulator_sdk::kinematics
