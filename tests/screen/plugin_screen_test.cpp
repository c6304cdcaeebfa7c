// Native plugins as a user meets them: one in ~/.editor.plugins adds a command on a key, and the
// plugin commands list and load them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"
#include "tests/support/hostile_files.h"

namespace {

const std::string plugin_dir = TEST_PLUGIN_DIR;

void copy_file(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

} // namespace

TEST(PluginScreen, APluginFromTheHomeFolderAddsACommandThatInsertsText) {
    screen::Session s;
    const std::string folder = s.home / ".editor.plugins";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    copy_file(plugin_dir + "/alpha.so", folder + "/greeter.so");
    copy_file(plugin_dir + "/abi2.so", s.home / "old.so");
    testsupport::write_text(s.home / "a.txt", "abc\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    ASSERT_TRUE(screen::shows_text(s, "abc")) << s.screen_as_expectation();

    // The plugin bound its command to \h in every pane it was told of.
    s.send("\\h");
    ASSERT_TRUE(screen::shows_text(s, "alpha said hello")) << s.screen_as_expectation();
    EXPECT_EQ(s.rows().front(), "hello from alphaabc") << s.screen_as_expectation();

    s.send(":plugins\r");
    EXPECT_TRUE(screen::shows_text(s, "1 plugin: alpha (" + folder + "/greeter.so)"))
        << s.screen_as_expectation();
    s.send(":plugin ~/old.so\r");
    EXPECT_TRUE(
        screen::shows_text(s, "plugin: " + s.home.path + "/old.so: ABI v2, host expects v1"))
        << s.screen_as_expectation();
    s.send(":plugin ~/.editor.plugins/greeter.so\r:plugins\r");
    EXPECT_TRUE(screen::shows_text(s, "1 plugin: alpha (")) << s.screen_as_expectation();

    // A pane opened later gets the command too.
    s.send(":vsplit\r");
    s.send("\\h");
    ASSERT_TRUE(s.wait_until([&] {
        return s.rows().front() ==
               "hello from alphaabc                    \xE2\x94\x82hello from alpha";
    })) << s.screen_as_expectation();
    s.send(":q!\r");
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A plugin calling the host from a thread of its own touches nothing: every call fails, the
// buffer and the status line stay as they were, and the log says why.
TEST(PluginScreen, HostCallsFromAnotherThreadAreRefusedAndLogged) {
    screen::Session s;
    const std::string folder = s.home / ".editor.plugins";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    copy_file(plugin_dir + "/threaded.so", folder + "/threaded.so");
    const std::string journal = s.home / "journal";
    s.env.push_back("TEST_PLUGIN_JOURNAL=" + journal);
    testsupport::write_text(s.home / "a.txt", "abc\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    ASSERT_TRUE(screen::shows_text(s, "abc")) << s.screen_as_expectation();
    s.send("\\t");
    ASSERT_TRUE(screen::shows_text(s, "threaded thread done")) << s.screen_as_expectation();
    EXPECT_EQ(s.rows().front(), "abc") << s.screen_as_expectation();
    EXPECT_EQ(s.raw_output().find("status from a thread"), std::string::npos);
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string notes = testsupport::read_text(journal);
    EXPECT_NE(notes.find("thread insert=0 run_command=0 content=none"), std::string::npos) << notes;
    const std::string log = testsupport::read_text(s.home / ".editor.log");
    EXPECT_NE(log.find("plugin: a host call from a thread other than the UI thread is refused"),
              std::string::npos)
        << log;
}

// A plugin that opens panes from its destroy callback while the editor ends: every pane it was
// told of, those it opened included, is still closed and told of it before the plugins shut
// down, and the editor ends cleanly.
TEST(PluginScreen, PanesOpenedFromADestroyCallbackAtExitAreClosedAndTold) {
    screen::Session s;
    const std::string folder = s.home / ".editor.plugins";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    copy_file(plugin_dir + "/opener.so", folder + "/opener.so");
    const std::string journal = s.home / "journal";
    s.env.push_back("TEST_PLUGIN_JOURNAL=" + journal);
    testsupport::write_text(s.home / "a.txt", "abc\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    ASSERT_TRUE(screen::shows_text(s, "abc")) << s.screen_as_expectation();
    s.send(":vsplit\r");
    ASSERT_TRUE(s.wait_until([&] {
        return s.rows().front().find("\xE2\x94\x82") != std::string::npos;
    })) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
    std::vector<std::string> lines;
    {
        std::ifstream in(journal);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    int attached = 0, detached = 0, opened = 0;
    for (const std::string& l : lines) {
        attached += l.starts_with("opener attach");
        detached += l.starts_with("opener detach");
        opened += l.ends_with(" opened");
    }
    EXPECT_GE(opened, 1) << "the callback opened a pane";
    EXPECT_EQ(attached, detached) << testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "opener shutdown");
}

// A start-up script or a plugin that is a FIFO or a device does not hold the start: the editor
// comes up, says why the script did not run, and :plugin refuses such a file with a message.
TEST(PluginScreen, StartUpFilesThatAreFifosOrDevicesAreRefusedWithAMessage) {
    screen::Session s(24, 140);
    const std::string folder = s.home / ".editor.plugins";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((s.home / ".editor.lua").c_str(), 0600), 0);
    const testsupport::Hostile_Set hostile_set(100, {{"start-up script", s.home / ".editor.lua"}});
    const std::vector<testsupport::Hostile_File>& hostile = hostile_set.files;
    ASSERT_FALSE(hostile.empty());
    ASSERT_EQ(::symlink(hostile[0].path.c_str(), (folder + "/fifo.so").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (folder + "/zero.so").c_str()), 0);
    testsupport::write_text(s.home / "a.txt", "abc\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    EXPECT_TRUE(screen::shows_text(s, "abc")) << s.screen_as_expectation();
    EXPECT_TRUE(screen::shows_text(s, ".editor.lua: not a regular file"))
        << s.screen_as_expectation();
    s.send(":plugins\r");
    EXPECT_TRUE(screen::shows_text(s, "no plugins loaded")) << s.screen_as_expectation();
    s.send(":plugin ~/.editor.plugins/zero.so\r");
    EXPECT_TRUE(screen::shows_text(s, "zero.so: not a regular file")) << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_FALSE(hostile_set.watch.opened) << "a FIFO was opened for reading";
}
