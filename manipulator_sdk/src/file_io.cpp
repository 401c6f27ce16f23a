#include "manipulator_sdk/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "descriptors.h"

namespace manipulator_sdk::file_io {
namespace {

[[noreturn]] void fail(std::error_code code, const std::string& path) { throw std::system_error(code, path); }
[[noreturn]] void fail(int err, const std::string& path) {
    fail(std::error_code(err, std::generic_category()), path);
}
[[noreturn]] void fail(FileError err, const std::string& path) { fail(make_error_code(err), path); }

// The least room that a read adds when a file holds more than it told.
constexpr std::size_t MIN_GROWTH = 64 * 1024;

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

// A name in the target's directory that no other writer in this or another process picks. It
// does not grow with the target's name: a name near the file system's limit of 255 bytes leaves
// no room for a suffix.
std::string temporary_name_for(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const std::string name = ".save." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    return (std::filesystem::path(target).parent_path() / name).string();
}

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "file_io"; }
    std::string message(int code) const override {
        switch (static_cast<FileError>(code)) {
            case FileError::not_a_regular_file:
                return "not a regular file";
            case FileError::too_large:
                return "larger than " + std::to_string(MAX_FILE_BYTES / (1024 * 1024)) + " MiB";
            case FileError::dangling_link:
                return "a symbolic link to a file that does not exist";
        }
        return "file error " + std::to_string(code);
    }
};

// Refuses what is not a regular file: a directory with the system's own reason, anything else
// as not a regular file.
void require_regular(const struct stat& st, const std::string& path) {
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) fail(EISDIR, path);
    fail(FileError::not_a_regular_file, path);
}

// The file that a save replaces: `path` itself, or the end of its chain of symbolic links;
// no value when nothing is at `path` and the save creates a file there.
std::optional<std::string> existing_target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(errno, path);
    }
    if (!S_ISLNK(st.st_mode)) {
        require_regular(st, path);
        return path;
    }
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) fail(FileError::dangling_link, path);
        fail(errno, path);
    }
    require_regular(st, path);
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    if (ec) fail(ec, path);
    return target.string();
}

}  // namespace

const std::error_category& file_error_category() {
    static const FileErrorCategory category;
    return category;
}

std::string read_file(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; the check below refuses it anyway.
    FdGuard fd(detail::beyond_standard_streams(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
    if (fd.get() < 0) fail(errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, path);
    require_regular(st, path);
    if (static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_BYTES) fail(FileError::too_large, path);

    // Read in one piece into room for the size that the file tells, and a byte more, so that its
    // end shows at once. A file that grows while it is read, or that tells no size (as those of
    // /proc do), gets more room as it fills what it has, up to one byte past the limit.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (filled > MAX_FILE_BYTES) fail(FileError::too_large, path);
            text.resize(std::min(std::max(2 * filled, MIN_GROWTH), MAX_FILE_BYTES + 1));
        }
        const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, path);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > MAX_FILE_BYTES) fail(FileError::too_large, path);
    text.resize(filled);
    return text;
}

void write_file_atomically(const std::string& path, const std::string& text) {
    const std::optional<std::string> existing = existing_target(path);
    const std::string target_name = existing.value_or(path);

    struct stat old_stat {};
    bool had_file = existing && ::stat(target_name.c_str(), &old_stat) == 0;

    const std::string temp_name = temporary_name_for(target_name);
    FdGuard fd(detail::beyond_standard_streams(
        ::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)));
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
    const std::filesystem::path parent = std::filesystem::path(target_name).parent_path();
    const std::string dir = parent.empty() ? "." : parent.string();
    int dir_fd = detail::beyond_standard_streams(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

}  // namespace manipulator_sdk::file_io
