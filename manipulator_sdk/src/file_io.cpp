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

// The error of the first write that fails, or 0 when all of `text` is at the start of `fd`.
int write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes a rename in the folder of `file_name` durable. The new content is in place by then, so a
// failure here is not reported.
void sync_folder_of(const std::string& file_name) {
    const std::filesystem::path parent = std::filesystem::path(file_name).parent_path();
    const std::string dir = parent.empty() ? "." : parent.string();
    FdGuard dir_fd(detail::beyond_standard_streams(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
}

// Writes `text` into a new file beside `target_name` and renames it over `target_name`, so that
// the file there is the old one or the new one, never a mix. The replacement of an existing file
// (`old` is its status) first gets its owner, group and mode. Returns the error with which the
// system refused a step for want of rights (the folder is not the user's to change, or the file's
// owner is not the user's to give), having left everything as it was; no value when done. Throws
// on any other failure, likewise leaving the old file.
std::optional<int> replace_through_temporary(const std::string& path, const std::string& target_name,
                                             const std::string& text, const std::optional<struct stat>& old) {
    const std::string temp_name = temporary_name_for(target_name);
    // A new file gets the mode that the user's umask leaves; a replacement stays private until it
    // has the old file's mode.
    FdGuard fd(detail::beyond_standard_streams(
        ::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666)));
    if (fd.get() < 0) {
        if (errno == EACCES || errno == EPERM) return errno;
        fail(errno, path);
    }
    int err = 0;
    // The owner before the mode: a change of owner clears the set-user-ID and set-group-ID bits.
    if (old && ::fchown(fd.get(), old->st_uid, old->st_gid) != 0) err = errno;
    if (!err && old && ::fchmod(fd.get(), old->st_mode & 07777) != 0) err = errno;
    if (!err) err = write_all(fd.get(), text);
    if (!err && ::fsync(fd.get()) != 0) err = errno;
    // The close reports a write error that the file system deferred.
    if (!err && fd.close() != 0) err = errno;
    if (!err && ::rename(temp_name.c_str(), target_name.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp_name.c_str());
        if (err == EACCES || err == EPERM) return err;
        fail(err, path);
    }
    sync_folder_of(target_name);
    return std::nullopt;
}

// Writes `text` over the content of the open file, as a plain write does. A failure part way
// leaves the file cut short or mixed; that is the price of keeping a file that cannot be
// replaced.
void write_in_place(FdGuard& file, const std::string& text, const std::string& path) {
    int err = write_all(file.get(), text);
    if (!err && ::ftruncate(file.get(), static_cast<off_t>(text.size())) != 0) err = errno;
    if (!err && ::fsync(file.get()) != 0) err = errno;
    if (!err && file.close() != 0) err = errno;
    if (err) fail(err, path);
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

void save_file(const std::string& path, const std::string& text) {
    const std::optional<std::string> existing = existing_target(path);
    if (!existing) {
        if (const std::optional<int> refusal = replace_through_temporary(path, path, text, std::nullopt)) {
            fail(*refusal, path);
        }
        return;
    }
    // Opening the file for writing asks the system what a plain write would ask: a file that the
    // user may not write is refused with the system's reason, whatever its folder allows.
    FdGuard file(
        detail::beyond_standard_streams(::open(existing->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)));
    if (file.get() < 0) fail(errno, path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) fail(errno, path);
    require_regular(st, path);
    // A replacement would leave the file's other names with the old content, so a file with more
    // than one name is written over in place, as is a file that its folder or its owner does not
    // let the user replace.
    if (st.st_nlink == 1 && !replace_through_temporary(path, *existing, text, st)) return;
    write_in_place(file, text, path);
}

}  // namespace manipulator_sdk::file_io
