/*
 * Tests the argument list built for git show, then the root search and git_show_file against a
 * real repository made in a temporary folder, and last the root search where there is no
 * repository. The repository test needs a git program and is skipped without one.
 */
#include "windows/git_glue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace {

using V = std::vector<std::string>;

TEST(GitGlue, ShowArgumentsKeepTheRevisionOutOfTheOptions) {
    struct Case {
        const char* revision;
        const char* path;
        V want;
    } cases[] = {
        {"", "src/a.c", {"git", "show", "--end-of-options", "HEAD:src/a.c"}},
        {"HEAD~2", "a b.c", {"git", "show", "--end-of-options", "HEAD~2:a b.c"}},
        {"--output=/tmp/x", "a.c", {"git", "show", "--end-of-options", "--output=/tmp/x:a.c"}},
        {"v1.0; rm -rf ~", "a.c", {"git", "show", "--end-of-options", "v1.0; rm -rf ~:a.c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(windows::git_show_args(c.revision, c.path), c.want);
}

struct Repo : ::testing::Test {
    testsupport::Temp_Dir dir;
    // The name and email are passed on the command line because a commit fails on a machine where
    // git has no identity configured.
    bool git(V args) {
        args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@t"});
        platform::process::Run_Options o;
        o.cwd = dir.path;
        o.timeout_ms = 20000;
        return platform::process::run(args, o).ok;
    }
};

TEST_F(Repo, ShowsTheFileAtARevision) {
    if (platform::process::find_executable("git").empty()) GTEST_SKIP() << "no git";
    ASSERT_TRUE(git({"init", "-q"}));
    testsupport::write_text(dir / "a.txt", "one\n");
    ASSERT_TRUE(git({"add", "a.txt"}));
    ASSERT_TRUE(git({"commit", "-qm", "first"}));
    testsupport::write_text(dir / "a.txt", "two\n");
    ASSERT_TRUE(git({"commit", "-qam", "second"}));
    // The walk starts at a.txt itself, finds no a.txt/.git, and stops one level up.
    ASSERT_EQ(windows::git_find_repo_root(dir / "a.txt"), dir.path);
    // An empty revision means HEAD, the second commit.
    EXPECT_EQ(windows::git_show_file(dir.path, "", "a.txt").value_or("<none>"), "two\n");
    EXPECT_EQ(windows::git_show_file(dir.path, "HEAD~1", "a.txt").value_or("<none>"), "one\n");
    // A path that is not in the commit makes git fail, which gives no value instead of an empty
    // text.
    EXPECT_FALSE(windows::git_show_file(dir.path, "HEAD", "missing.txt").has_value());
    // A revision that looks like an option is an unknown object: git writes nothing.
    std::string out = dir / "written";
    EXPECT_FALSE(windows::git_show_file(dir.path, "--output=" + out, "a.txt").has_value());
    // Had the revision been taken as the option --output, git would have created this file.
    EXPECT_FALSE(platform::fs::exists(out));
    // Past the cap: none, not a cut text.
    EXPECT_FALSE(windows::git_show_file(dir.path, "", "a.txt", 2).has_value());
}

TEST(GitGlue, RepoRootOfAFileOutsideAnyRepository) {
    testsupport::Temp_Dir dir;
    // /tmp itself is not in a repository on this machine; the walk reaches "/" and stops.
    if (platform::fs::exists("/.git") || platform::fs::exists("/tmp/.git")) GTEST_SKIP();
    EXPECT_EQ(windows::git_find_repo_root(dir / "x.c"), "");
    // A bare name has no slash to cut at, so the search ends after one probe and does not try the
    // current directory.
    EXPECT_EQ(windows::git_find_repo_root("x.c"), "");
}

} // namespace
