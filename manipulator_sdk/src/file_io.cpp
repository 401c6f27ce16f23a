#include "manipulator_sdk/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace manipulator_sdk::file_io {
namespace {

[[noreturn]] void fail(int err, const std::string& path) {
    throw std::system_error(err, std::generic_category(), path);
}

// Closes the descriptor when the scope ends, unless it was released.
class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now and reports the close's own error (a deferred write error shows up here).
    int close() {
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// A name beside the target that no other writer in this or another process picks.
std::string temporary_name_for(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

}  // namespace

std::string read_file(const std::string& path) {
    FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail(errno, path);
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, path);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

void write_file_atomically(const std::string& path, const std::string& text) {
    // Writing through a symbolic link replaces the file it points to, not the link.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    if (ec) target = path;
    const std::string target_name = target.string();

    struct stat old_stat {};
    bool had_file = ::stat(target_name.c_str(), &old_stat) == 0;

    const std::string temp_name = temporary_name_for(target_name);
    FdGuard fd(::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) fail(errno, path);

    auto abandon = [&](int err) {
        fd.close();
        ::unlink(temp_name.c_str());
        fail(err, path);
    };
    if (had_file && ::fchmod(fd.get(), old_stat.st_mode & 07777) != 0) abandon(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) abandon(errno);
    if (fd.close() != 0) {
        int err = errno;
        ::unlink(temp_name.c_str());
        fail(err, path);
    }
    if (::rename(temp_name.c_str(), target_name.c_str()) != 0) {
        int err = errno;
        ::unlink(temp_name.c_str());
        fail(err, path);
    }
    // Make the rename itself durable; the new content is already in place, so a failure here is
    // not reported.
    std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

}  // namespace manipulator_sdk::file_io
