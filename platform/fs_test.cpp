#include "platform/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
    const char* saved_up = getenv("USERPROFILE");
    const char* saved_home = getenv("HOME");
    std::string up_copy = saved_up ? saved_up : "", home_copy = saved_home ? saved_home : "";
    for (const Case& c : cases) {
        if (c.userprofile)
            setenv("USERPROFILE", c.userprofile, 1);
        else
            unsetenv("USERPROFILE");
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(platform::fs::home_dir(), c.expect);
    }
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/h", 1);
    unsetenv("USERPROFILE");
    EXPECT_EQ(platform::fs::local_app_data(), "/h/.local/share");
    setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(platform::fs::local_app_data(), "/xdg");
    setenv("LOCALAPPDATA", "/lad", 1);
    EXPECT_EQ(platform::fs::local_app_data(), "/lad");
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_DATA_HOME");
    if (saved_up)
        setenv("USERPROFILE", up_copy.c_str(), 1);
    else
        unsetenv("USERPROFILE");
    if (saved_home)
        setenv("HOME", home_copy.c_str(), 1);
    else
        unsetenv("HOME");
}
