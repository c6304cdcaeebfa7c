// Saving as an ordinary user: :w writes only what the user may write, and leaves the file's mode,
// owner, group and links as they were. Run as root, the editor is started as "nobody" so that
// the files of another user (root) are really someone else's.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

bool as_root() {
    return ::geteuid() == 0;
}

// The user the editor runs as, and the one who owns "someone else's" files.
uid_t user_uid() {
    return as_root() ? nobody : ::geteuid();
}
gid_t user_gid() {
    return as_root() ? nogroup : ::getegid();
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

void own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    if (as_root()) {
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* ent = ::readdir(d))
            if (ent->d_name[0] != '.') out.push_back(ent->d_name);
        ::closedir(d);
    }
    return out;
}

struct Save : ::testing::Test {
    screen::Session s{24, 200};
    std::string dir = s.home / "work";
    std::string file = dir + "/f.txt";
    std::string backups = s.home / ".editor.backups";

    void SetUp() override {
        ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
        own(dir, user_uid(), user_gid(), 0777);
        // The editor's home is its user's.
        own(s.home.path, user_uid(), user_gid(), 0700);
        own(s.home / ".editor", user_uid(), user_gid(), 0600);
    }
    // Starts the editor on the file as the user, under prlimit's `limits` when given.
    void start(const std::vector<std::string>& limits = {}) {
        std::vector<std::string> cmd;
        if (!limits.empty()) {
            cmd = {"/usr/bin/prlimit"};
            cmd.insert(cmd.end(), limits.begin(), limits.end());
            cmd.push_back("--");
        }
        if (as_root())
            for (const char* a :
                 {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"})
                cmd.push_back(a);
        cmd.push_back(screen::editor_binary());
        cmd.push_back("-t");
        cmd.push_back(file);
        std::string program = cmd.front();
        cmd.erase(cmd.begin());
        ASSERT_TRUE(s.start_program(program, cmd));
    }
    // Waits until a row of the screen holds `text`.
    void expect_status(const std::string& text) {
        bool seen = s.wait_until([&] {
            for (const std::string& row : s.rows())
                if (row.find(text) != std::string::npos) return true;
            return false;
        });
        EXPECT_TRUE(seen) << "no row reads " << text << "\n" << s.screen_as_expectation();
    }
    // Types "x" at the start of the file; the first row then reads `first_row`.
    void type_x(const std::string& first_row) {
        s.send("ix\x1b");
        bool shown = s.wait_until([&] {
            std::vector<std::string> rows = s.rows();
            if (rows.empty() || rows[0].find(first_row) == std::string::npos) return false;
            for (const std::string& r : rows)
                if (r.find("-- NORMAL --") != std::string::npos) return true;
            return false;
        });
        ASSERT_TRUE(shown) << s.screen_as_expectation();
    }
    // Types and saves: :q then ends the editor only when the save succeeded.
    void edit_and_save(const std::string& first_row = "xold") {
        type_x(first_row);
        s.send(":w\r:q\r");
        EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
    }
    // The same for a save that is refused with `status`.
    void edit_and_fail(const std::string& status) {
        type_x("xold");
        s.send(":w\r");
        expect_status(status);
        s.send(":q!\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    void write_old() { testsupport::write_text(file, "old\n"); }
};

TEST_F(Save, AReadOnlyFileIsRefusedAndLeftAlone) {
    write_old();
    own(file, user_uid(), user_gid(), 0444);
    ino_t inode = stat_of(file).st_ino;
    start();
    edit_and_fail("E: cannot write " + file + ": permission denied");
    EXPECT_EQ(testsupport::read_text(file), "old\n");
    struct stat st = stat_of(file);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(Save, AnotherUsersFileInAFolderTheUserMayWriteIsRefused) {
    if (!as_root()) GTEST_SKIP() << "making another user's file needs root";
    write_old();
    own(file, 0, 0, 0644);
    start();
    edit_and_fail("E: cannot write " + file + ": permission denied");
    EXPECT_EQ(testsupport::read_text(file), "old\n");
    EXPECT_EQ(stat_of(file).st_uid, 0u) << "still root's";
}

TEST_F(Save, AnotherUsersFileTheUserMayWriteKeepsItsOwnerModeAndInode) {
    if (!as_root()) GTEST_SKIP() << "making another user's file needs root";
    write_old();
    own(file, 0, 0, 0666);
    ino_t inode = stat_of(file).st_ino;
    start();
    edit_and_save();
    EXPECT_EQ(testsupport::read_text(file), "xold\n");
    struct stat st = stat_of(file);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(names_in(backups), std::vector<std::string>{}) << "the copy is gone once saved";
}

TEST_F(Save, AHardLinkedFileStaysOneFileUnderBothNames) {
    write_old();
    own(file, user_uid(), user_gid(), 0644);
    std::string other = dir + "/other-name.txt";
    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
    start();
    edit_and_save();
    EXPECT_EQ(testsupport::read_text(file), "xold\n");
    EXPECT_EQ(testsupport::read_text(other), "xold\n");
    EXPECT_EQ(stat_of(file).st_ino, stat_of(other).st_ino);
    EXPECT_EQ(stat_of(file).st_nlink, 2u);
}

TEST_F(Save, AFileInAFolderTheUserMayNotWriteIsWrittenInPlace) {
    write_old();
    own(file, user_uid(), user_gid(), 0644);
    own(dir, as_root() ? 0 : user_uid(), as_root() ? 0 : user_gid(), 0555);
    start();
    edit_and_save();
    own(dir, user_uid(), user_gid(), 0777); // for the clean-up
    EXPECT_EQ(testsupport::read_text(file), "xold\n");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"f.txt"}) << "no temporary file left";
}

TEST_F(Save, AReplacedFileKeepsItsModeAndGroup) {
    write_old();
    own(file, user_uid(), user_gid(), 0640);
    start();
    edit_and_save();
    EXPECT_EQ(testsupport::read_text(file), "xold\n");
    struct stat st = stat_of(file);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, user_uid());
    EXPECT_EQ(st.st_gid, user_gid());
}

TEST_F(Save, ANewFileGetsWhatTheUmaskLeavesOfReadAndWriteForAll) {
    mode_t old_mask = ::umask(027); // the editor inherits it
    start();
    ::umask(old_mask);
    edit_and_save("x");
    EXPECT_EQ(testsupport::read_text(file), "x");
    struct stat st = stat_of(file);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, user_uid());
}

} // namespace
