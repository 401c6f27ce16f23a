#pragma once
// The desk's text files (programs, scripts, the example program): read whole and checked to be
// UTF-8, written with the rights of a plain write and whole wherever the file may be replaced.

#include <QString>
#include <string>

namespace manipulator_desk {

// True when `bytes` are well-formed UTF-8 throughout: no stray, overlong or cut-short sequence,
// no surrogate and nothing above U+10FFFF. Noncharacters and a byte-order mark are text.
bool is_utf8(const std::string& bytes);

// The whole content of the file at `path`, checked to be UTF-8 and otherwise unchanged (a leading
// byte-order mark stays). Throws std::runtime_error naming the path when the file cannot be read
// or is not UTF-8.
std::string read_utf8_file(const QString& path);

// Saves `text` as the file at `path`, as manipulator_sdk::file_io::save_file does: refused when
// the user may not write the file, whole where its folder and owner let it be replaced, written
// over in place elsewhere. Throws std::system_error naming the path on failure.
void save_file(const QString& path, const std::string& text);

}  // namespace manipulator_desk
