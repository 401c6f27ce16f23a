#pragma once
// Run-time loading of the 3D emulator module (robot_viewer), which pulls in the 3D engine only
// when the user first opens the emulator, so that the desk works on a machine without it.

#include <QString>
#include <variant>

#include "robot_viewer/robot_viewer.h"

namespace manipulator_desk {

// The module's entry point that builds an emulator, or the loader's error text.
using ViewerModuleResult = std::variant<robot_viewer::CreateFunction, QString>;

// The directory that holds the module: the installed library directory beside the installed
// executable in the packaged form, else the build tree's. Told apart at each call.
QString viewer_module_dir();

// Loads the module from `dir` (a failed load is tried afresh at the next call) and resolves its
// entry point. A loaded module stays loaded for the rest of the process: the emulators it built
// run its code.
ViewerModuleResult load_viewer_module(const QString& dir);

}  // namespace manipulator_desk
