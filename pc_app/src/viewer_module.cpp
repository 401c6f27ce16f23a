/*
 * Finds the directory of the emulator module and loads the module from there. viewer_module_dir
 * prefers the installed directory, found relative to the executable's own directory, and otherwise
 * falls back to the build tree's path. load_viewer_module returns either the resolved entry point
 * or the loader's error text.
 */
#include "viewer_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace manipulator_desk {

QString viewer_module_dir() {
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(QStringLiteral(MANIP_DESK_INSTALLED_VIEWER_DIR_FROM_BIN));
    if (QFileInfo(installed).isDir()) return QDir::cleanPath(installed);
    return QStringLiteral(MANIP_DESK_BUILD_VIEWER_DIR);
}

ViewerModuleResult load_viewer_module(const QString& dir) {
    // QLibrary adds the platform's prefix and suffix; it never unloads on destruction.
    QLibrary module(QDir(dir).filePath(QString::fromLatin1(robot_viewer::MODULE_NAME)));
    // Both a failed load and a missing entry point give the loader's own message, so the caller
    // always gets a reason.
    if (!module.load()) return module.errorString();
    if (QFunctionPointer entry = module.resolve(robot_viewer::ENTRY_POINT_NAME))
        return reinterpret_cast<robot_viewer::CreateFunction>(entry);
    return module.errorString();
}

}  // namespace manipulator_desk
