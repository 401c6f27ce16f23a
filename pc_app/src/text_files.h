#pragma once
// The desk's text files (programs, scripts, the example program): read whole and checked to be
// UTF-8, written whole or not at all.

#include <QString>
#include <string>

namespace manipulator_desk {

// True when `bytes` are valid UTF-8.
bool is_utf8(const std::string& bytes);

// The whole content of the file at `path`, checked to be UTF-8 and otherwise unchanged (a leading
// byte-order mark stays). Throws std::runtime_error naming the path when the file cannot be read
// or is not UTF-8.
std::string read_utf8_file(const QString& path);

// Replaces the file at `path` with `text`, whole or not at all: a failed write leaves the old
// file as it was. Throws std::runtime_error naming the path on failure.
void write_file_atomically(const QString& path, const std::string& text);

}  // namespace manipulator_desk
