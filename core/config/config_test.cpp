/*
 * Checks the settings file code first as plain text functions, fed from tables, and then through a
 * real file. The Home fixture points the home folder at a temporary directory, so the persist
 * calls create and change a file there that the tests read back byte for byte. The last test forks
 * several writers to show that the lock keeps their rewrites from overwriting one another.
 */
#include "core/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/temp_dir.h"

namespace {

class Home : public ::testing::Test {
  protected:
    std::string slurp() { return testsupport::read_text(path); }
    void put(const std::string& text) { testsupport::write_text(path, text); }
    // Must stay the first data member: dir and path are built from it, and home reads dir, in
    // order of declaration.
    testsupport::Temp_Dir tmp;
    std::string dir = tmp.path;
    std::string path = tmp / ".editor";
    // Redirects file_path() to the temporary folder until the fixture goes away.
    testsupport::Scoped_Env home{"USERPROFILE", dir.c_str()};
};

} // namespace

// In the boundary case the key "set list" takes the indented line and "set list extra", but leaves
// "set listchars", the comment and the line with a tab inside the words. A key must also open its
// line: "debugfontsize" does not touch "pane debug fontsize 9".
TEST(ConfigRewrite, DropsTheKeysLinesAndAppendsTheNewOne) {
    struct Case {
        const char* name;
        std::string old_text;
        std::vector<std::string_view> keys;
        std::string new_line;
        std::string expect;
    } cases[] = {
        {"bom and crlf become plain lf",
         "\xEF\xBB\xBFset nu\r\nfontsize 12\r\n",
         {"fontsize"},
         "fontsize 14",
         "set nu\nfontsize 14\n"},
        {"key boundaries",
         "  set list\nset list extra\nset listchars\n# set list\nset\tlist\n",
         {"set list"},
         "set list",
         "set listchars\n# set list\nset\tlist\nset list\n"},
        {"empty new line only removes",
         "theme dark\nset nu\ntheme light\n",
         {"theme"},
         "",
         "set nu\n"},
        {"comments, blanks and order kept",
         "# mine\n\nb 1\n  \na 2\nkey old\n",
         {"key"},
         "key new",
         "# mine\n\nb 1\n  \na 2\nkey new\n"},
        {"indent kept on other lines",
         "\tpane debug fontsize 9\n  set nu\r\n",
         {"debugfontsize"},
         "",
         "\tpane debug fontsize 9\n  set nu\n"},
        {"several keys",
         "debugfontsize 9\npane debug fontsize 10\nx\n",
         {"pane debug fontsize", "debugfontsize"},
         "pane debug fontsize 12",
         "x\npane debug fontsize 12\n"},
        {"empty file", "", {"k"}, "k v", "k v\n"},
        {"last line without lf", "a\nk 1", {"k"}, "k 2", "a\nk 2\n"},
        {"a lone cr at the end", "a\r", {"k"}, "", "a\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config::rewrite_content(c.old_text, c.keys, c.new_line), c.expect) << c.name;
}

TEST(ConfigMemoryLimit, ParsesClampsAndDefaults) {
    struct Case {
        std::string text;
        // A number out of range is clamped, so -5 gives 64 and 8192 gives 3072. Text that is no
        // number, such as "lots" or "1_024", leaves the default of 1024. With two directives the
        // first wins, hence 2048 and not 100.
        int64_t expect;
    } cases[] = {
        {"memorylimit 8192\n", 3072},
        {"memorylimit 16\n", 64},
        {"memorylimit 512 # x\n", 512},
        {"memorylimit 0x200\n", 512},
        {"memorylimit lots\n", 1024},
        {"memorylimit\n", 1024},
        {"", 1024},
        {"# memorylimit 300\n", 1024},
        {"memorylimits 300\n", 1024},
        {"set nu\r\n  memorylimit\t2048\r\nmemorylimit 100\n", 2048},
        {"\xEF\xBB\xBFmemorylimit 256\n", 256},
        {"\xC2\xA0memorylimit 300\xE3\x80\x80\n", 300}, // no-break and ideographic spaces
        {"memorylimit 1_024\n", 1024},
        {"memorylimit 64\n", 64},
        {"memorylimit 3072\n", 3072},
        {"memorylimit -5\n", 64},
    };
    for (const Case& c : cases) EXPECT_EQ(config::memory_limit_of(c.text), c.expect) << c.text;
}

TEST(ConfigApplyLines, SkipsCommentsBlanksAndStartupDirectivesByFirstWord) {
    std::string text = "\xEF\xBB\xBF"
                       "set nu\r\n"
                       "  # comment\n"
                       "\t \n"
                       "memorylimit 512\n"
                       "shellenv off\n"
                       "wingeometry 1 2 3 4\n"
                       "memorylimits 5\n"
                       "\t  theme dark  \n"
                       "last";
    std::pmr::vector<std::pmr::string> lines =
        config::apply_lines_of(text, std::pmr::get_default_resource());
    std::vector<std::string> got(lines.begin(), lines.end());
    // "memorylimits" survives because directives are compared as whole words. The blanks after
    // "theme dark" stay, and "last" counts although no line feed ends it.
    EXPECT_EQ(got, (std::vector<std::string>{"set nu", "memorylimits 5", "theme dark  ", "last"}));
}

TEST_F(Home, PersistCreatesTheFileAndReplacesTheKeysLines) {
    ASSERT_TRUE(config::persist_line("theme", "dark"));
    EXPECT_EQ(slurp(), "theme dark\n");
    ASSERT_TRUE(config::persist_line("set list", "x"));
    ASSERT_TRUE(config::persist_line("theme", "light"));
    // Persisting a key again moves it to the end: theme was written first but now follows "set
    // list x".
    EXPECT_EQ(slurp(), "set list x\ntheme light\n");
    // An empty value deletes the key's line and adds nothing.
    ASSERT_TRUE(config::persist_line("theme", ""));
    EXPECT_EQ(slurp(), "set list x\n");
    ASSERT_TRUE(config::persist_raw_line("set list", "set list"));
    EXPECT_EQ(slurp(), "set list\n");
    ASSERT_TRUE(config::persist_line_dropping("pane debug fontsize", "12", {"debugfontsize"}));
    struct stat st {};
    // The lock file stays on disk after the calls return; only the lock on it is released.
    EXPECT_EQ(stat((path + ".lock").c_str(), &st), 0);
}

TEST_F(Home, LineBreaksInKeyOrValueAreRefusedAndTouchNothing) {
    put("keep\n");
    EXPECT_FALSE(config::persist_line("a\nb", "v"));
    EXPECT_FALSE(config::persist_line("k", "v\r"));
    // Written as it stands, this would add "set evil" as a separate command to the next replay.
    EXPECT_FALSE(config::persist_raw_line("k", "k 1\nset evil"));
    EXPECT_FALSE(config::persist_line_dropping("k", "1\n2", {}));
    EXPECT_FALSE(config::persist_line("", "v"));
    EXPECT_EQ(slurp(), "keep\n");
}

TEST_F(Home, UnreadableFileIsLeftAlone) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0); // present, but no file can be read from it
    // Reading fails while the path exists, which is the one combination where the rewrite writes
    // nothing. A directory fails this way even for root, for whom permission bits would not stop
    // the read.
    EXPECT_FALSE(config::persist_line("k", "v"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(Home, ReadersUseTheHomeFile) {
    put("memorylimit 0x100\nset nu\n");
    // 0x100 is 256. The same line must not turn up among the replayed ones below, which leaves
    // just "set nu".
    EXPECT_EQ(config::read_memory_limit(), 256);
    std::pmr::vector<std::pmr::string> lines =
        config::read_apply_lines(std::pmr::get_default_resource());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "set nu");
}

TEST_F(Home, WithoutAHomeReadersDefaultAndPersistersFail) {
    // Overrides the fixture's value for this test. HOME has to go as well, since it can supply the
    // home folder when USERPROFILE is unset.
    testsupport::Scoped_Env no_profile("USERPROFILE", nullptr);
    testsupport::Scoped_Env no_home("HOME", nullptr);
    EXPECT_EQ(config::file_path(), "");
    EXPECT_EQ(config::read_memory_limit(), 1024);
    EXPECT_TRUE(config::read_apply_lines(std::pmr::get_default_resource()).empty());
    EXPECT_FALSE(config::persist_line("k", "v"));
}

TEST_F(Home, ConcurrentProcessesPersistingDifferentKeysAllLand) {
    put("# header\n");
    constexpr int writers = 6, rounds = 25;
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            bool ok = true;
            std::string key = "key" + std::to_string(w);
            // The persist call stands before "&& ok", so the remaining rounds still run after a
            // failure and the writers keep competing for the file.
            for (int r = 0; r < rounds; ++r)
                ok = config::persist_line(key, std::to_string(r)) && ok;
            // Leaves the child at once, so it neither goes on to other tests nor runs the
            // fixture's destructors on the folder it shares with the parent. The exit code is how
            // its result reaches the parent.
            _exit(ok ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        // The exit status means something only after a normal exit, so this is checked first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::string text = slurp();
    EXPECT_EQ(text.rfind("# header\n", 0), 0u);
    for (int w = 0; w < writers; ++w) {
        // The last round is 24, so "key0 24" must be there. A lost rewrite would show as an older
        // number or a missing key.
        std::string line = "key" + std::to_string(w) + " " + std::to_string(rounds - 1) + "\n";
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // Six keys and the header make 7 lines; more would mean that an old line of some key survived.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), writers + 1);
}
