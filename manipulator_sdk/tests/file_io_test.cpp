#include "manipulator_sdk/file_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>

#include "temp_dir.h"

namespace msdk = manipulator_sdk;
using msdk::testing_support::read_text;
using msdk::testing_support::TempDir;
using msdk::testing_support::write_text;

namespace {

std::size_t entries_in(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace

TEST(FileIo, ReadErrorNamesThePath) {
    TempDir dir;
    const std::string missing = dir.file("missing.json");
    try {
        msdk::file_io::read_file(missing);
        FAIL() << "read a missing file";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(std::string(e.what()), missing + ": No such file or directory");
    }
    EXPECT_THROW(msdk::file_io::read_file(dir.path().string()), std::system_error);  // a directory
}

TEST(FileIo, ReplacesWholeKeepingModeAndLeavingNoTemporary) {
    TempDir dir;
    const std::string path = dir.file("data.json");
    write_text(path, "old content that is longer than the new one");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    msdk::file_io::write_file_atomically(path, "new");
    EXPECT_EQ(msdk::file_io::read_file(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_in(dir.path()), 1u);

    const std::string created = dir.file("created.json");
    msdk::file_io::write_file_atomically(created, "");
    EXPECT_EQ(msdk::file_io::read_file(created), "");
}

TEST(FileIo, WritesThroughASymbolicLink) {
    TempDir dir;
    const std::string target = dir.file("target.json");
    const std::string link = dir.file("link.json");
    write_text(target, "old");
    std::filesystem::create_symlink(target, link);

    msdk::file_io::write_file_atomically(link, "new");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_text(target), "new");
}

TEST(FileIo, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.file("data.json");
    const std::string old_text(4096, 'o');
    write_text(path, old_text);

    // The file-size limit makes the write fail part way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        msdk::file_io::write_file_atomically(path, std::string(1000, 'n'));
    } catch (const std::system_error& e) {
        threw = true;
        EXPECT_EQ(e.code(), std::errc::file_too_large);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FileIo, FailedRenameLeavesNoTemporary) {
    TempDir dir;
    const std::string busy = dir.file("busy");
    std::filesystem::create_directories(std::filesystem::path(busy) / "inside");
    EXPECT_THROW(msdk::file_io::write_file_atomically(busy, "text"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(busy) / "inside"));
    EXPECT_EQ(entries_in(dir.path()), 1u);

    EXPECT_THROW(msdk::file_io::write_file_atomically(dir.file("no/such/dir.json"), "text"), std::system_error);
}
