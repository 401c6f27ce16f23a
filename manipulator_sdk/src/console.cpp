#include "manipulator_sdk/console.h"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace manipulator_sdk::detail {

void write_whole_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) noexcept {
    // print_line and print_error_line take at most MAX_LINE_PIECES pieces; the last part is the '\n'.
    std::array<iovec, MAX_LINE_PIECES + 1> parts{};
    std::size_t count = 0;
    for (const std::string_view piece : pieces) {
        if (piece.empty() || count == MAX_LINE_PIECES) continue;
        parts[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    static constexpr char NEWLINE = '\n';
    parts[count++] = {const_cast<char*>(&NEWLINE), 1};

    // The stream's lock keeps other threads' stdio output (std::cout included) out of the line,
    // and the flush puts what they printed before it in front of it.
    flockfile(stream);
    std::fflush(stream);
    const int fd = fileno(stream);
    iovec* next = parts.data();
    std::size_t left = count;
    while (left > 0) {
        const ssize_t written = ::writev(fd, next, static_cast<int>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            break;  // a closed or broken stream loses the line, as printf would
        }
        // Only a pipe or a terminal that takes part of a long line gets here a second time.
        auto done = static_cast<std::size_t>(written);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    funlockfile(stream);
}

}  // namespace manipulator_sdk::detail
