#pragma once
// Run-time loading of the 3D emulator module (robot_viewer), which sits next to the executable
// and pulls in the 3D engine only when the user first opens the emulator.

#include <QFunctionPointer>
#include <QString>
#include <variant>

namespace manipulator_desk {

// The module's entry point that builds an emulator, or the loader's error text.
using ViewerModuleResult = std::variant<QFunctionPointer, QString>;

// Loads the module once (a failed load is tried again at the next call) and resolves its entry.
ViewerModuleResult load_viewer_module();

}  // namespace manipulator_desk
