#pragma once
// Runs a piece of a test with the rights of an ordinary user. The suite runs as the superuser,
// whom the system lets past file permissions and exclusive terminals, so a test of what an
// ordinary user meets gives up those rights in a child process first.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace test_support {

// The ordinary user that the children become.
inline constexpr uid_t NOBODY = 65534;

// Runs `action` in a child process with the rights of the user nobody and gives the message of
// what it threw, or an empty text when it threw nothing; a text of its own when the child could
// not give up its rights or did not end normally.
inline std::string error_as_ordinary_user(const std::function<void()>& action) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string message;
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
            message = "could not become nobody";
        } else {
            try {
                action();
            } catch (const std::exception& e) {
                message = e.what();
            } catch (...) {
                message = "an unknown error";
            }
        }
        [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, std::size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status);
    return message;
}

// True when the user nobody can reach `path` at all. Some machines keep every ordinary user out
// of a whole tree (a chroot whose root has the mode 0700), and there a test of what such a user
// meets has nothing to test.
inline bool ordinary_user_reaches(const std::string& path) {
    return error_as_ordinary_user([&] {
               if (::access(path.c_str(), F_OK) != 0) throw std::runtime_error(std::strerror(errno));
           })
        .empty();
}

}  // namespace test_support
