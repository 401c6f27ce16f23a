// The installed library reads the calibration file installed with it, found from the library's own
// file rather than from a path fixed at build time, so that the installed tree may be moved.

#include <dlfcn.h>

#include <filesystem>

#include "loaded_calibration.h"

namespace {

// An object of this library, to ask the loader where the library lies.
const char ANCHOR = 0;

}  // namespace

std::string manipulator_sdk::kinematics::detail::default_calibration_path() {
    Dl_info info{};
    // The loader always knows its own libraries; should it not, the relative path at least names
    // the file in the warning that follows.
    if (dladdr(&ANCHOR, &info) == 0 || !info.dli_fname) return MANIP_CALIBRATION_FROM_LIBRARY;
    const auto library_dir = std::filesystem::absolute(info.dli_fname).parent_path();
    return (library_dir / MANIP_CALIBRATION_FROM_LIBRARY).lexically_normal().string();
}
