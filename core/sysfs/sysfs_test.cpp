/*
 * Exercises the shared file operations against a real temporary directory. The write tests check
 * the content and, where it matters, the mode and the directory listing, because a stray temporary
 * file would show up there. Several set up a hostile state first: a missing folder, a link at the
 * target, a temporary name already taken, or a write that breaks off part-way. The read tests
 * cover content, entry kinds and failures.
 */
#include "core/sysfs/sysfs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/diag.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

// `dir` is initialised from `tmp`, so `tmp` must stay declared before it.
class Sysfs : public ::testing::Test {
  protected:
    // Sorted because the listing comes in whatever order the system gives.
    std::vector<std::string> names() {
        sysfs::Read_Dir_Result r = sysfs::_read_dir(dir, std::pmr::get_default_resource());
        std::vector<std::string> out;
        for (auto& e : r.entries) out.emplace_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Keeps the permission bits and drops the file type. The struct starts zeroed, so a failed
    // `stat` reads as mode 0.
    mode_t mode_of(const std::string& path) {
        struct stat st {};
        stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    testsupport::Temp_Dir tmp;
    std::string dir = tmp.path;
};

} // namespace

TEST_F(Sysfs, WriteCreatesANewPrivateFile) {
    std::string target = dir + "/new.txt";
    ASSERT_TRUE(sysfs::write_file_atomic(target, "hello\n"));
    EXPECT_EQ(read_text(target), "hello\n");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"new.txt"});
}

TEST_F(Sysfs, WriteReplacesAnExistingFileKeepingItsMode) {
    std::string target = dir + "/old.txt";
    write_text(target, "a much longer old content\n");
    chmod(target.c_str(), 0644);
    ASSERT_TRUE(sysfs::write_file_atomic(target, "new"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(names(), std::vector<std::string>{"old.txt"});
}

TEST_F(Sysfs, WriteOfNothingLeavesAnEmptyFile) {
    std::string target = dir + "/empty";
    write_text(target, "content");
    ASSERT_TRUE(sysfs::write_file_atomic(target, ""));
    EXPECT_EQ(read_text(target), "");
}

// The empty listing shows that neither a temporary file nor the missing parent folders were
// created.
TEST_F(Sysfs, WriteIntoAMissingFolderFailsAndLeavesNothing) {
    EXPECT_FALSE(sysfs::write_file_atomic(dir + "/no/such/file", "x"));
    EXPECT_TRUE(names().empty());
}

// `lstat` looks at the link itself, which must still be a link after the write; replacing the name
// without resolving it would leave a regular file there.
TEST_F(Sysfs, WriteThroughALinkReplacesTheLinkedFile) {
    std::string real = dir + "/real";
    write_text(real, "old");
    ASSERT_EQ(symlink(real.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_TRUE(sysfs::write_file_atomic(dir + "/link", "new"));
    EXPECT_EQ(read_text(real), "new");
    struct stat st {};
    ASSERT_EQ(lstat((dir + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Sysfs, TakenTemporaryNameIsNeitherFollowedNorClobbered) {
    std::string target = dir + "/t";
    // Rebuilds the name the write picks for its temporary file: the target, the calling thread's
    // id and ".tmp". It must follow any change to that scheme, or the test no longer blocks the
    // right name.
    std::string temp = target + "." + std::to_string(platform::diag::thread_id()) + ".tmp";
    std::string victim = dir + "/victim";
    write_text(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
    ASSERT_TRUE(sysfs::write_file_atomic(target, "data"));
    EXPECT_EQ(read_text(target), "data");
    EXPECT_EQ(read_text(victim), "precious");
}

TEST_F(Sysfs, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
    std::string target = dir + "/keep";
    std::string old(10000, 'o');
    write_text(target, old);
    // A file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call returns an error instead.
    sighandler_t prev = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The 4096 bytes
    // lie below the 100000 to be written, and the old 10000 bytes are already on disk by then.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = sysfs::write_file_atomic(target, std::string(100000, 'n'));
    // The limit and the signal handling belong to the whole process, so both are restored before
    // the checks and later tests run.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, prev);
    EXPECT_FALSE(ok);
    EXPECT_EQ(read_text(target), old);
    EXPECT_EQ(names(), std::vector<std::string>{"keep"});
}

TEST_F(Sysfs, ReadFileGivesTheBytesOrFails) {
    // The explicit length 3 keeps the bytes after the NUL, which a plain C string would lose.
    write_text(dir + "/f", std::string("a\0b", 3));
    sysfs::Read_File_Result r = sysfs::_read_file(dir + "/f", std::pmr::get_default_resource());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, std::string_view("a\0b", 3));
    r = sysfs::_read_file(dir + "/missing", std::pmr::get_default_resource());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.bytes.empty());
    // A directory exists and can be opened on some systems, yet it must count as a failed read.
    r = sysfs::_read_file(dir, std::pmr::get_default_resource());
    EXPECT_FALSE(r.ok);
}

TEST_F(Sysfs, ReadDirListsEntriesWithKindAndSize) {
    sysfs::Read_Dir_Result r = sysfs::_read_dir(dir, std::pmr::get_default_resource());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.entries.empty());

    write_text(dir + "/file", "12345");
    mkdir((dir + "/sub").c_str(), 0700);
    // The link points at a directory, so following it would wrongly report `is_dir`.
    ASSERT_EQ(symlink((dir + "/sub").c_str(), (dir + "/sublink").c_str()), 0);
    r = sysfs::_read_dir(dir, std::pmr::get_default_resource());
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.entries.size(), 3u);
    for (const sysfs::Dir_Entry& e : r.entries) {
        if (e.name == "file") {
            EXPECT_FALSE(e.is_dir);
            EXPECT_EQ(e.size, 5);
        } else if (e.name == "sub") {
            EXPECT_TRUE(e.is_dir);
        } else {
            EXPECT_EQ(e.name, "sublink");
            EXPECT_FALSE(e.is_dir);
        }
    }
    EXPECT_FALSE(sysfs::_read_dir(dir + "/missing", std::pmr::get_default_resource()).ok);
}
