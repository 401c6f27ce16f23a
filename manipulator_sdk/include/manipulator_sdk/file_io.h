#pragma once
// Reading and replacing small data files (the calibration file, and the desk's program and script
// files) so that a failed write never leaves a file cut short.

#include <string>

namespace manipulator_sdk::file_io {

// The whole content of the file at `path`; throws std::system_error whose what() names the path
// and the system's reason ("<path>: No such file or directory").
std::string read_file(const std::string& path);

// Replaces the file at `path` (following a symbolic link) with `text`, whole or not at all: the
// text goes to a new file in the same directory, is flushed to the disk and then renamed over the
// old one, which keeps its permission bits. Throws std::system_error naming the path on failure,
// leaving the old file as it was.
void write_file_atomically(const std::string& path, const std::string& text);

}  // namespace manipulator_sdk::file_io
