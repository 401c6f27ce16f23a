#include "viewer_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace manipulator_desk {

namespace {
// The C entry point that the module exports.
constexpr char ENTRY_POINT[] = "create_robot_viewer";
}  // namespace

ViewerModuleResult load_viewer_module() {
    // QLibrary adds the platform's prefix and suffix; the library stays loaded once loaded.
    QLibrary module(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("robot_viewer")));
    if (!module.load()) return module.errorString();
    if (QFunctionPointer entry = module.resolve(ENTRY_POINT)) return entry;
    return module.errorString();
}

}  // namespace manipulator_desk
