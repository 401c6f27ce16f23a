#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace manipulator_desk {

namespace {

constexpr int STANDARD_DESCRIPTORS = 3;

// Copies of 0 to 2 as the desk started with them; -1 until kept.
std::array<int, STANDARD_DESCRIPTORS> kept_copies{-1, -1, -1};

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

void keep_standard_descriptors() {
    if (kept_copies[0] >= 0) return;
    for (int fd = 0; fd < STANDARD_DESCRIPTORS; ++fd) {
        if (!is_open(fd)) {
            // The lowest free number is this one: every lower one is open by now.
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
        kept_copies[static_cast<std::size_t>(fd)] = ::fcntl(fd, F_DUPFD_CLOEXEC, STANDARD_DESCRIPTORS);
    }
}

void reopen_standard_descriptors() {
    for (int fd = 0; fd < STANDARD_DESCRIPTORS; ++fd) {
        const int copy = kept_copies[static_cast<std::size_t>(fd)];
        if (copy >= 0 && !is_open(fd)) ::dup2(copy, fd);
    }
}

}  // namespace manipulator_desk
