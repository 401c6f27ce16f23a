/*
 * Finds the desk's data files. Each call checks again for the packaged data directory next to the
 * installed executable; when that directory exists it is used, and otherwise the build-time source
 * directory is. The calibration file follows the same choice: the packaged copy, or the library's
 * file in the source tree.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace manipulator_desk {

namespace {

// The packaged data directory relative to the installed executable, when there is one.
QString packaged_dir() {
    const QString dir = QDir(QCoreApplication::applicationDirPath())
                            .filePath(QStringLiteral(MANIP_DESK_INSTALLED_DATA_DIR_FROM_BIN));
    // A path that is missing, or is a file rather than a directory, gives an empty string. Callers
    // read that empty string as "not packaged".
    return QFileInfo(dir).isDir() ? QDir::cleanPath(dir) : QString();
}

}  // namespace

QString base_dir() {
    const QString packaged = packaged_dir();
    return packaged.isEmpty() ? QStringLiteral(MANIP_DESK_SOURCE_DATA_DIR) : packaged;
}

QString resource(const QStringList& parts) {
    QString path = base_dir();
    for (const QString& part : parts) path += QLatin1Char('/') + part;
    return path;
}

QString calibration_file() {
    const QString packaged = packaged_dir();
    if (packaged.isEmpty()) return QStringLiteral(MANIP_SDK_SOURCE_CALIBRATION_FILE);
    return packaged + QStringLiteral("/manipulator_sdk/calibration.json");
}

}  // namespace manipulator_desk
