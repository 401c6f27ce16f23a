#include "text_files.h"

#include <QFile>
#include <QStringDecoder>
#include <stdexcept>

#include "manipulator_sdk/file_io.h"

namespace manipulator_desk {

bool is_utf8(const std::string& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !utf8.hasError();
}

std::string read_utf8_file(const QString& path) {
    // The library's helper names the path and the system's reason in its errors.
    std::string bytes = manipulator_sdk::file_io::read_file(QFile::encodeName(path).toStdString());
    if (!is_utf8(bytes)) throw std::runtime_error(path.toStdString() + ": not valid UTF-8 text");
    return bytes;
}

void save_file(const QString& path, const std::string& text) {
    manipulator_sdk::file_io::save_file(QFile::encodeName(path).toStdString(), text);
}

}  // namespace manipulator_desk
