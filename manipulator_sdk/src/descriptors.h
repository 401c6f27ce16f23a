#pragma once
// Descriptors that the library keeps open never take 0, 1 or 2. Those belong to the standard
// streams, and a program that embeds the library may have lost one for a while (the desk runs
// students' scripts, which can close them); a port there would receive whatever the program
// prints, unframed.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace manipulator_sdk::detail {

// `fd` itself when it is negative or above 2; otherwise a close-on-exec copy above 2, with `fd`
// closed again. -1 with errno set when no copy could be made.
inline int beyond_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int copy_errno = errno;
    ::close(fd);
    errno = copy_errno;
    return moved;
}

}  // namespace manipulator_sdk::detail
