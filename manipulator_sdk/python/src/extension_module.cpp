// The extension module: the package directory's __init__, whose calibration file is the
// calibration.json beside it.

#include <dlfcn.h>

#include <filesystem>

#include "manipulator_sdk/calibration.h"
#include "manipulator_sdk/python/package.h"

namespace {

// An object of this shared object, to ask the loader where it lies.
const char ANCHOR = 0;

// The directory of this shared object, as the interpreter loaded it.
std::filesystem::path own_directory() {
    Dl_info info{};
    if (dladdr(&ANCHOR, &info) == 0 || !info.dli_fname) return {};
    return std::filesystem::absolute(info.dli_fname).parent_path();
}

}  // namespace

PYBIND11_MODULE(manipulator_sdk, m) {
    if (auto directory = own_directory(); !directory.empty())
        manipulator_sdk::kinematics::set_calibration_path((directory / "calibration.json").string());
    manipulator_sdk::python::bind_package(m);
}
