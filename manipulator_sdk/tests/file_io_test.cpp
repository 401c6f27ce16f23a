/*
 * Tests file_io's read_file and save_file against the real file system: each test builds files,
 * links, FIFOs or devices in its own TempDir, calls the library and checks the thrown
 * std::system_error's code, its message (path, ": ", error text) and what the directory holds
 * afterwards. The read tests cover refused non-regular files, sizes on both sides of 65,536 bytes,
 * files that report size 0 and the MAX_FILE_BYTES limit. The save tests check that a save either
 * lands whole or leaves the old file as it was, keeps mode, owner and other names, and leaves no
 * extra entry, counted with entries_in. The rights test needs root and runs saves as an ordinary
 * user.
 */
#include "manipulator_sdk/file_io.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "as_ordinary_user.h"
#include "temp_dir.h"

namespace msdk = manipulator_sdk;
using msdk::testing_support::read_text;
using msdk::testing_support::TempDir;
using msdk::testing_support::write_text;

namespace {

// Counts only the direct entries of dir; tests compare it with the number of names they made, so
// any file a save left behind shows up as one more.
std::size_t entries_in(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// The error code of `action`, or no error when it does not throw.
std::error_code error_of(const std::function<void()>& action) {
    // Only std::system_error is caught: any other exception reaches gtest and fails the test. A
    // default error_code (value 0) stands for "did not throw".
    try {
        action();
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

// ASSERT_EQ inside a void helper leaves only this helper on failure; the caller goes on, with the
// failure recorded.
void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

// A device node like /dev/null inside the test's own directory, or false where that is not
// permitted.
bool make_null_device(const std::string& path) {
    // mknod of a character device usually needs privilege; when it fails, the save test skips the
    // device case rather than failing.
    return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
}

}  // namespace

// The message is exactly the path, ": " and the system's text for the error, here ENOENT's.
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

TEST(FileIo, ReadRefusesWhatIsNotARegularFile) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");  // no writer: a blocking open would wait for one
    make_fifo(fifo);
    const std::string link_to_fifo = dir.file("link");
    // The link is followed when checked, so it is refused like the FIFO it points to.
    std::filesystem::create_symlink(fifo, link_to_fifo);
    struct Case {
        std::string path;
        std::error_code error;
    };
    // The directory gives errc::is_a_directory, the other cases the library's own
    // not_a_regular_file; both must keep the "path: message" form.
    const Case cases[] = {
        {fifo, msdk::file_io::FileError::not_a_regular_file},
        {link_to_fifo, msdk::file_io::FileError::not_a_regular_file},
        {"/dev/zero", msdk::file_io::FileError::not_a_regular_file},  // would fill the memory
        {"/dev/null", msdk::file_io::FileError::not_a_regular_file},
        {dir.path().string(), std::make_error_code(std::errc::is_a_directory)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            msdk::file_io::read_file(c.path);
            ADD_FAILURE() << "read";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), c.error);
            EXPECT_EQ(std::string(e.what()), c.path + ": " + c.error.message());
        }
    }
    // This message is the tail of every not_a_regular_file what() above, so its wording is pinned.
    EXPECT_EQ(msdk::file_io::make_error_code(msdk::file_io::FileError::not_a_regular_file).message(),
              "not a regular file");
}

// Byte for byte, NUL bytes included, about the sizes at which the reading makes room.
TEST(FileIo, ReadsAFileWholeWhateverItsSize) {
    TempDir dir;
    const std::string path = dir.file("data");
    // 3 MiB + 7 spans many 64 KiB steps and ends off a boundary; 0 checks the empty file.
    for (const std::size_t size : {0, 1, 65'535, 65'536, 65'537, 3 * 1024 * 1024 + 7}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        // Byte i is i*7 mod 251, so byte 0 is NUL and 37 gives 8; 65,536 mod 251 is 25, so a 64
        // KiB chunk read twice or skipped changes the bytes.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 251);
        write_text(path, content);
        const std::string read = msdk::file_io::read_file(path);
        EXPECT_EQ(read.size(), size);
        // EXPECT_TRUE prints no values on failure, where EXPECT_EQ would print both multi-megabyte
        // strings.
        EXPECT_TRUE(read == content);
    }
}

// The files of /proc tell the size 0 and hold more: they are read to their end.
TEST(FileIo, ReadsAFileThatTellsNoSize) {
    const std::string status = msdk::file_io::read_file("/proc/self/status");
    EXPECT_EQ(status.rfind("Name:", 0), 0u);
    // Finding this process's own Pid line shows the text came from the file, read past the size 0
    // it reports.
    EXPECT_NE(status.find("\nPid:\t" + std::to_string(::getpid()) + "\n"), std::string::npos);
    // The last byte is the newline, so the end was not cut.
    EXPECT_EQ(status.back(), '\n');
}

TEST(FileIo, ReadRefusesAFileLargerThanTheLimit) {
    TempDir dir;
    const std::string big = dir.file("big");
    write_text(big, "");
    // Sparse: no disk space for its zeros. The limit itself is read.
    std::filesystem::resize_file(big, msdk::file_io::MAX_FILE_BYTES);
    // A file of exactly MAX_FILE_BYTES is still read whole: the limit is inclusive, and one byte
    // more is refused.
    EXPECT_EQ(msdk::file_io::read_file(big).size(), msdk::file_io::MAX_FILE_BYTES);
    std::filesystem::resize_file(big, msdk::file_io::MAX_FILE_BYTES + 1);
    try {
        msdk::file_io::read_file(big);
        FAIL() << "read";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), msdk::file_io::FileError::too_large);
        EXPECT_EQ(std::string(e.what()), big + ": larger than 64 MiB");
    }
}

TEST(FileIo, SaveRefusesWhatIsNotARegularFileAndLeavesItAsItWas) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    make_fifo(fifo);
    const std::string dangling = dir.file("dangling");
    // The link points at a name that does not exist; a save must not create it through the link,
    // checked below.
    std::filesystem::create_symlink(dir.file("nothing"), dangling);
    const std::string link_to_fifo = dir.file("link_to_fifo");
    std::filesystem::create_symlink(fifo, link_to_fifo);
    const std::string directory = dir.file("directory");
    std::filesystem::create_directory(directory);
    const std::string device = dir.file("null");
    const bool have_device = make_null_device(device);

    // symlink_status does not follow links, so a link replaced by a regular file shows as a change
    // of type.
    const auto type_of = [](const std::string& path) { return std::filesystem::symlink_status(path).type(); };
    struct Case {
        std::string path;
        std::error_code error;
    };
    std::vector<Case> cases = {
        {fifo, msdk::file_io::FileError::not_a_regular_file},
        {dangling, msdk::file_io::FileError::dangling_link},
        {link_to_fifo, msdk::file_io::FileError::not_a_regular_file},
        {directory, std::make_error_code(std::errc::is_a_directory)},
    };
    if (have_device) cases.push_back({device, msdk::file_io::FileError::not_a_regular_file});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto type = type_of(c.path);
        const auto link_target = type == std::filesystem::file_type::symlink
                                     ? std::filesystem::read_symlink(c.path)
                                     : std::filesystem::path();
        // Each save must fail with its code and leave the entry's type and, for links, its target
        // unchanged.
        EXPECT_EQ(error_of([&] { msdk::file_io::save_file(c.path, "text"); }), c.error);
        EXPECT_EQ(type_of(c.path), type);
        if (type == std::filesystem::file_type::symlink) {
            EXPECT_EQ(std::filesystem::read_symlink(c.path), link_target);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("nothing")));
    EXPECT_TRUE(std::filesystem::is_empty(directory));
    // fifo, dangling, link_to_fifo and directory make 4, and 5 with the device; any more is a file
    // a save left behind.
    EXPECT_EQ(entries_in(dir.path()), have_device ? 5u : 4u);
}

TEST(FileIo, ReplacesWholeKeepingModeAndLeavingNoTemporary) {
    TempDir dir;
    const std::string path = dir.file("data.json");
    write_text(path, "old content that is longer than the new one");
    // A mode other than the usual default, so a save that made a fresh file with default rights
    // would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    msdk::file_io::save_file(path, "new");
    // The new text is shorter, so reading exactly "new" shows no tail of the old content stayed.
    EXPECT_EQ(msdk::file_io::read_file(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_in(dir.path()), 1u);

    const std::string created = dir.file("created.json");
    // A save to a name that does not exist creates it; empty content gives an empty file.
    msdk::file_io::save_file(created, "");
    EXPECT_EQ(msdk::file_io::read_file(created), "");
}

TEST(FileIo, SavesUnderNamesAsLongAsTheFileSystemTakes) {
    // 250 and 255 bytes: the longest names a directory entry holds; 125 Cyrillic letters are
    // two bytes each.
    std::string cyrillic;
    for (int i = 0; i < 125; ++i) cyrillic += "я";
    // The Cyrillic name is 125 × 2 + 5 = 255 bytes, the same as the longest ASCII name.
    const std::string names[] = {std::string(250, 'a'), std::string(255, 'b'), cyrillic + ".json"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        TempDir dir;
        const std::string path = dir.file(name);
        msdk::file_io::save_file(path, "created");
        EXPECT_EQ(read_text(path), "created");
        msdk::file_io::save_file(path, "replaced");
        EXPECT_EQ(read_text(path), "replaced");
        // After the replacing save the directory still holds only the one file.
        EXPECT_EQ(entries_in(dir.path()), 1u);
    }
}

TEST(FileIo, WritesThroughASymbolicLink) {
    TempDir dir;
    const std::string target = dir.file("target.json");
    const std::string link = dir.file("link.json");
    write_text(target, "old");
    std::filesystem::create_symlink(target, link);

    msdk::file_io::save_file(link, "new");
    // The link stays a link and the content lands in its target.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_text(target), "new");

    // Through a chain of links, whose every link stays.
    const std::string outer = dir.file("outer.json");
    std::filesystem::create_symlink(link, outer);
    msdk::file_io::save_file(outer, "newer");
    EXPECT_TRUE(std::filesystem::is_symlink(outer));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_text(target), "newer");
    // target, link and outer: no fourth name.
    EXPECT_EQ(entries_in(dir.path()), 3u);
}

TEST(FileIo, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.file("data.json");
    const std::string old_text(4096, 'o');
    write_text(path, old_text);

    // The file-size limit makes the write fail part way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignored, the write
    // fails with EFBIG instead, errc::file_too_large.
    auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 100 bytes is below the 1,000 written, so the write fails part way; the old file is only
    // read, not written, so its 4,096 bytes stay readable.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        msdk::file_io::save_file(path, std::string(1000, 'n'));
    } catch (const std::system_error& e) {
        threw = true;
        EXPECT_EQ(e.code(), std::errc::file_too_large);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    EXPECT_TRUE(threw);
    // The old 4,096 bytes are intact and no partial file stays beside them.
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FileIo, FailedRenameLeavesNoTemporary) {
    TempDir dir;
    const std::string busy = dir.file("busy");
    // busy is a directory that holds an entry, so no file can take its place; it and its content
    // must survive the failed save.
    std::filesystem::create_directories(std::filesystem::path(busy) / "inside");
    EXPECT_THROW(msdk::file_io::save_file(busy, "text"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(busy) / "inside"));
    EXPECT_EQ(entries_in(dir.path()), 1u);

    // A path whose parent folders do not exist is an error; they are not created.
    EXPECT_THROW(msdk::file_io::save_file(dir.file("no/such/dir.json"), "text"), std::system_error);
}

// A save has the rights of a plain write: what the user may not write is refused, what the user
// may write is saved, whole where the folder and the file's owner let it be replaced and in
// place elsewhere, and the file keeps its mode, its owner and its other names.
TEST(FileIo, SaveFollowsTheRightsOfThePlainWrite) {
    // chown to another user, used to build each case, needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
    // When a parent of the temporary folder is closed to the ordinary user, no case can be tried
    // there.
    if (const TempDir probe; !test_support::ordinary_user_reaches(probe.path()))
        GTEST_SKIP() << "an ordinary user cannot reach " << probe.path() << " on this machine";
    enum class Saver { nobody, root };
    enum class Outcome { refused, replaced, written_in_place };
    struct Case {
        const char* name;
        Saver saver;
        mode_t folder_mode;
        uid_t folder_owner;
        mode_t file_mode;  // 0: no file
        uid_t file_owner;
        bool second_link;
        Outcome outcome;
    };
    // A sticky folder or root's folder keeps nobody from replacing root's file, and a second name
    // would be split off by a replacement, so those are written in place; the new file in root's
    // folder has nowhere to go.
    const Case cases[] = {
        {"own read-only file", Saver::nobody, 0755, test_support::NOBODY, 0444, test_support::NOBODY, false,
         Outcome::refused},
        {"root's file in a world-writable folder", Saver::nobody, 0777, 0, 0644, 0, false, Outcome::refused},
        {"new file in root's folder", Saver::nobody, 0755, 0, 0, 0, false, Outcome::refused},
        {"own file in own folder", Saver::nobody, 0755, test_support::NOBODY, 0640, test_support::NOBODY,
         false, Outcome::replaced},
        {"root's writable file in root's folder", Saver::nobody, 0755, 0, 0666, 0, false,
         Outcome::written_in_place},
        {"root's writable file in a world-writable folder", Saver::nobody, 0777, 0, 0666, 0, false,
         Outcome::written_in_place},
        {"root's writable file in a sticky folder", Saver::nobody, 01777, 0, 0666, 0, false,
         Outcome::written_in_place},
        {"own file with a second name", Saver::nobody, 0755, test_support::NOBODY, 0600, test_support::NOBODY,
         true, Outcome::written_in_place},
        {"root saves nobody's file", Saver::root, 0755, test_support::NOBODY, 0604, test_support::NOBODY,
         false, Outcome::replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("folder");
        const std::string path = folder + "/program.json";
        const std::string other_name = dir.file("other-name.json");
        std::filesystem::create_directory(folder);
        // The owner's number is used for the group as well, which is why the group is later
        // checked against file_owner.
        ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        struct stat before {};
        if (c.file_mode != 0) {
            write_text(path, "old content, longer than the new");
            ASSERT_EQ(::chown(path.c_str(), c.file_owner, c.file_owner), 0);
            ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
            if (c.second_link) std::filesystem::create_hard_link(path, other_name);
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
        }

        const auto save = [&] { msdk::file_io::save_file(path, "new content"); };
        std::string error;
        if (c.saver == Saver::nobody) {
            error = test_support::error_as_ordinary_user(save);
        } else {
            save();
        }

        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(error, path + ": Permission denied");
            EXPECT_EQ(std::filesystem::exists(path), c.file_mode != 0);
            // With no file there is nothing more to compare.
            if (c.file_mode == 0) continue;
        } else {
            EXPECT_EQ(error, "");
        }
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(read_text(path),
                  c.outcome == Outcome::refused ? "old content, longer than the new" : "new content");
        // Mode, owner and group are the same after the save, whether the file was replaced,
        // written in place or refused.
        EXPECT_EQ(after.st_mode & 07777, c.file_mode);
        EXPECT_EQ(after.st_uid, c.file_owner);
        EXPECT_EQ(after.st_gid, c.file_owner);
        // A new inode means the file was replaced by another; the same inode means it was written
        // in place or left alone.
        EXPECT_EQ(after.st_ino != before.st_ino, c.outcome == Outcome::replaced);
        if (c.second_link) {
            // The second name shares the inode, so it sees the new text only because that case
            // writes in place.
            EXPECT_EQ(read_text(other_name), "new content");
        }
        EXPECT_EQ(entries_in(folder), 1u);  // no temporary file left behind
    }
}
