#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

using testsupport::Scoped_Env;

TEST(Home, UserProfileWinsOverHome) {
    struct Case {
        const char* userprofile;
        const char* home;
        const char* expect;
    } cases[] = {
        {"/u/profile", "/home/x", "/u/profile"},
        {"", "/home/x", "/home/x"},
        {nullptr, "/home/x", "/home/x"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        Scoped_Env up("USERPROFILE", c.userprofile), home("HOME", c.home);
        EXPECT_EQ(platform::fs::home_dir(), c.expect);
    }
}

TEST(Home, LocalAppDataFallsBackToXdgThenHome) {
    struct Case {
        const char* localappdata;
        const char* xdg;
        const char* expect;
    } cases[] = {
        {"/lad", "/xdg", "/lad"},
        {nullptr, "/xdg", "/xdg"},
        {"", nullptr, "/h/.local/share"},
    };
    Scoped_Env up("USERPROFILE", nullptr), home("HOME", "/h");
    for (const Case& c : cases) {
        Scoped_Env lad("LOCALAPPDATA", c.localappdata), xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(platform::fs::local_app_data(), c.expect);
    }
    Scoped_Env no_home("HOME", nullptr), lad("LOCALAPPDATA", nullptr),
        xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(platform::fs::local_app_data(), "");
}

TEST(Lock, SecondLockerWaitsForTheFirst) {
    testsupport::Temp_Dir tmp;
    std::string path = tmp / "x.lock";
    int fd = platform::fs::lock_exclusive(path);
    ASSERT_GE(fd, 0);
    pid_t pid = fork();
    if (pid == 0) {
        // flock locks are per open file: a fresh open in another process must wait.
        int other = ::open(path.c_str(), O_RDWR);
        _exit(flock(other, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    platform::fs::unlock_and_close(fd);
    EXPECT_EQ(platform::fs::lock_exclusive(tmp / "missing/dir/lock"), -1);
}
