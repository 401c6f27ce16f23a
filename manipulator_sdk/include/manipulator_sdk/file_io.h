#pragma once
// Reading and replacing small data files (the calibration file, the desk's program and script
// files, the emulator's model) with the rights of a plain write, so that a failed save leaves the
// old file whole wherever the file may be replaced, and a path that names no regular file (a
// FIFO, a device such as /dev/zero) neither blocks nor fills the memory.

#include <cstddef>
#include <string>
#include <system_error>

namespace manipulator_sdk::file_io {

// Reads stop at this size: far above any file of the system, low enough that a file without end
// cannot take the memory.
inline constexpr std::size_t MAX_FILE_BYTES = std::size_t{64} * 1024 * 1024;

// Why a path is refused for what it is, rather than for what the system says about it.
enum class FileError {
    // A FIFO, a device or a socket: only regular files are read or replaced.
    not_a_regular_file = 1,
    // More than MAX_FILE_BYTES.
    too_large,
    // A symbolic link whose target does not exist; replacing the link would lose it.
    dangling_link,
};

// The category of FileError codes; its messages say what was refused ("not a regular file").
const std::error_category& file_error_category();

inline std::error_code make_error_code(FileError e) { return {static_cast<int>(e), file_error_category()}; }

// The whole content of the regular file at `path` (a symbolic link to one is followed), at most
// MAX_FILE_BYTES. A FIFO is refused without waiting for a writer. Throws std::system_error whose
// what() names the path and the reason ("<path>: No such file or directory", "<path>: not a
// regular file").
std::string read_file(const std::string& path);

// Replaces the regular file at `path` with `text`, or creates it when nothing is there, with the
// rights that a plain write has: a file that the user may not open for writing is refused with
// the system's reason ("<path>: Permission denied"), whatever its folder allows. The text goes to
// a new file in the same directory, is flushed to the disk and renamed over the old one, so that
// a failure leaves the old file whole; the new file gets the old one's mode, owner and group.
// Where that cannot be done, the file is written over in place, as a plain write would, and a
// failure part way may leave it cut short: when the folder does not let the user create or rename
// files, when the user may not give the file its owner, and when the file has further hard links
// (which a replacement would cut off from the new content). A symbolic link to a regular file
// stays and its target is written. Anything else at `path` (a directory, a FIFO, a device, a
// symbolic link to nothing) is refused and left as it was. Throws std::system_error naming the
// path on failure.
void save_file(const std::string& path, const std::string& text);

}  // namespace manipulator_sdk::file_io

template <>
struct std::is_error_code_enum<manipulator_sdk::file_io::FileError> : std::true_type {};
