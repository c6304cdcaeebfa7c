/*
 * Checks how git's arguments and environment entries are built, how a repository's root, git
 * directory, branch and index time are found on disk, and what a real git returns for a file at a
 * revision. The tests on argument and entry lists compare the whole list in order, so a dropped or
 * moved option fails them. The others lay out small trees in a temporary folder. Only the test on
 * the Repo fixture commits files and asks git for them, and it is skipped when no git is found;
 * those on Git_Dirs write the `.git`, HEAD and index files by hand and read results back from an
 * editor's fields.
 */
#include "windows/workers/git_glue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace {

using V = std::vector<std::string>;

// The options every run starts with: no monitor, hook, pager or transport.
V with_fixed_options(V args) {
    // The order matters to git too: `-c` and `--no-pager` are options of git itself and count only
    // ahead of the subcommand, so the caller's arguments are appended after them.
    V argv{"git", "--no-pager",
           "-c",  "core.fsmonitor=false",
           "-c",  "core.hooksPath=/dev/null",
           "-c",  "protocol.allow=never",
           "-c",  "protocol.file.allow=never",
           "-c",  "protocol.git.allow=never",
           "-c",  "protocol.ssh.allow=never",
           "-c",  "protocol.http.allow=never",
           "-c",  "protocol.https.allow=never",
           "-c",  "protocol.ext.allow=never"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Revision and path are joined by ':' into one argument placed after `--end-of-options`, so a
// leading "--" or a shell's ';' stays plain text of an object name. An empty revision stands for
// HEAD.
TEST(GitGlue, ShowArgumentsKeepTheRevisionOutOfTheOptions) {
    struct Case {
        const char* revision;
        const char* path;
        const char* object;
    } cases[] = {
        {"", "src/a.c", "HEAD:src/a.c"},
        {"HEAD~2", "a b.c", "HEAD~2:a b.c"},
        {"--output=/tmp/x", "a.c", "--output=/tmp/x:a.c"},
        {"v1.0; rm -rf ~", "a.c", "v1.0; rm -rf ~:a.c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows::git_show_args(c.revision, c.path),
                  with_fixed_options(
                      {"show", "--no-textconv", "--no-ext-diff", "--end-of-options", c.object}));
}

TEST(GitGlue, FilterDriversOfTheRepositoryAreEmptied) {
    using namespace std::string_literals;
    // A count inherited from the environment of the test run would shift the numbers, so it is
    // overridden here and the entries are expected to start at 0.
    testsupport::Scoped_Env no_count{"GIT_CONFIG_COUNT", ""};
    // The drivers' entries as git reads configuration from the environment, numbered from `at`.
    auto emptied = [](std::initializer_list<const char*> names, size_t at = 0) {
        // Four numbered pairs per driver, then the total. For "lfs" from 0:
        // GIT_CONFIG_KEY_0=filter.lfs.clean with an empty GIT_CONFIG_VALUE_0, and so on to
        // KEY_3=filter.lfs.required with VALUE_3=false, then GIT_CONFIG_COUNT=4.
        V out;
        for (const char* name : names)
            for (std::string key : {"clean=", "smudge=", "process=", "required=false"}) {
                const size_t eq = key.find('=');
                const std::string n = std::to_string(at++);
                out.push_back("GIT_CONFIG_KEY_" + n + "=filter." + name + "." + key.substr(0, eq));
                out.push_back("GIT_CONFIG_VALUE_" + n + "=" + key.substr(eq + 1));
            }
        // The count includes the entries that were there before: one driver numbered from 2 takes
        // 2 to 5 and gives 6.
        out.push_back("GIT_CONFIG_COUNT=" + std::to_string(at));
        return out;
    };
    // A listing is a run of scope and key, each ended by a NUL, hence the `s` literals: a plain C
    // string would stop at the first NUL. An empty list in `want` means nothing to override, which
    // differs from no value, the answer for too many drivers.
    struct Case {
        std::string listing;
        std::optional<V> want;
    } cases[] = {
        {"", V{}},
        {"local\0filter.lfs.clean\0local\0filter.lfs.smudge\0"s, emptied({"lfs"})},
        // A name with dots, from an included file or a work tree's configuration.
        {"local\0filter.a.b.process\0worktree\0filter.w.clean\0"s, emptied({"a.b", "w"})},
        // The user's own drivers stay; a repository's key for one of them empties it.
        {"global\0filter.g.clean\0system\0filter.s.clean\0command\0filter.c.clean\0"s, V{}},
        {"global\0filter.g.clean\0local\0filter.g.required\0"s, emptied({"g"})},
        // Not a driver's key; a listing cut short.
        {"local\0filter.x\0local\0core.editor\0local"s, V{}},
        // A name that an option on the command line would split at its '='.
        {"local\0filter.a=b.clean\0"s, emptied({"a=b"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows::git_filter_overrides(c.listing), c.want) << c.listing;
    // After the entries the editor's own environment gives git.
    {
        testsupport::Scoped_Env count{"GIT_CONFIG_COUNT", "2"};
        EXPECT_EQ(windows::git_filter_overrides("local\0filter.lfs.clean\0"s), emptied({"lfs"}, 2));
    }
    // Exactly `git_filter_drivers_max` different names are still accepted. One more gives no value
    // at all rather than a shortened list, which would leave a driver active.
    std::string many;
    for (size_t i = 0; i < windows::git_filter_drivers_max; ++i)
        many += "local\0filter.d"s + std::to_string(i) + ".clean\0"s;
    EXPECT_TRUE(windows::git_filter_overrides(many).has_value());
    many += "local\0filter.one-more.clean\0"s;
    EXPECT_FALSE(windows::git_filter_overrides(many).has_value());
}

struct Repo : ::testing::Test {
    testsupport::Temp_Dir dir;
    // Runs git in the temporary folder and tells whether it succeeded. Name and mail address are
    // passed along because `git commit` refuses to work without an identity, and the machine may
    // have none configured.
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
    // The second commit makes the two revisions differ, so "two" can only come from HEAD and "one"
    // only from HEAD~1.
    testsupport::write_text(dir / "a.txt", "two\n");
    ASSERT_TRUE(git({"commit", "-qam", "second"}));
    ASSERT_EQ(windows::git_find_repo_root(dir / "a.txt"), dir.path);
    EXPECT_EQ(windows::git_show_file(dir.path, "", "a.txt").value_or("<none>"), "two\n");
    EXPECT_EQ(windows::git_show_file(dir.path, "HEAD~1", "a.txt").value_or("<none>"), "one\n");
    EXPECT_FALSE(windows::git_show_file(dir.path, "HEAD", "missing.txt").has_value());
    // A revision that looks like an option is an unknown object: git writes nothing.
    std::string out = dir / "written";
    EXPECT_FALSE(windows::git_show_file(dir.path, "--output=" + out, "a.txt").has_value());
    EXPECT_FALSE(platform::fs::exists(out));
    // Past the cap: none, not a cut text.
    EXPECT_FALSE(windows::git_show_file(dir.path, "", "a.txt", 2).has_value());
}

TEST(GitGlue, RepoRootOfAFileOutsideAnyRepository) {
    testsupport::Temp_Dir dir;
    // /tmp itself is not in a repository on this machine; the walk reaches "/" and stops.
    if (platform::fs::exists("/.git") || platform::fs::exists("/tmp/.git")) GTEST_SKIP();
    EXPECT_EQ(windows::git_find_repo_root(dir / "x.c"), "");
    // A bare name has no directory to climb from, so the answer is empty even if the working
    // directory lies in a repository.
    EXPECT_EQ(windows::git_find_repo_root("x.c"), "");
}

} // namespace

namespace {

// Spaces and quotes need no escaping: each element of the list reaches git as one argument.
TEST(GitGlue, EveryRunKeepsTheRepositoryMonitorOffAndArgumentsWhole) {
    EXPECT_EQ(windows::git_command_line({"-C", "/a dir/with \"quote\"", "status"}),
              with_fixed_options({"-C", "/a dir/with \"quote\"", "status"}));
}

struct Git_Dirs : ::testing::Test {
    testsupport::Temp_Dir dir;
    // The comma expression fixes the order: the application memory is set up before the editor is
    // created, anew for each test.
    editor::Editor* e = (app_memory::initialize(256), editor::editor_create());
    void TearDown() override { editor::editor_destroy(e); }
    void mkdirs(const std::string& rel) { ASSERT_TRUE(platform::fs::make_dirs(dir / rel)); }
};

// A relative "gitdir:" path is joined to the root as it stands, so the ".." remains in the
// expected text, while an absolute one replaces it. Trailing blanks and line ends are dropped; a
// missing space after the colon or an empty path gives no directory.
TEST_F(Git_Dirs, GitFilesOfWorkTreesAndSubmodulesNameTheirGitDirectory) {
    mkdirs("repo/.git/worktrees/w");
    mkdirs("repo/w");
    mkdirs("repo/.git/modules/sub");
    mkdirs("repo/sub");
    struct Case {
        const char* rel;     // the root, below the temporary folder
        const char* content; // of its ".git" file; nullptr: a ".git" directory
        std::string want;    // the git directory; "" for none
    } cases[] = {
        {"repo", nullptr, dir / "repo/.git"},
        {"repo/w", "gitdir: ../.git/worktrees/w\n", dir / "repo/w/../.git/worktrees/w"},
        {"repo/sub", "gitdir: ../.git/modules/sub \r\n", dir / "repo/sub/../.git/modules/sub"},
        {"repo/w", "gitdir: /elsewhere/git", "/elsewhere/git"},
        {"repo/w", "gitdir: ", ""},
        {"repo/w", "gitdir:x/y", ""},
        {"repo/w", "", ""},
        {"repo/none", nullptr, ""},
    };
    // The cases run in order on one tree: each "repo/w" case overwrites the `.git` file of the one
    // before, and a null content writes nothing.
    for (const Case& c : cases) {
        if (c.content) testsupport::write_text(dir / c.rel + "/.git", c.content);
        EXPECT_EQ(windows::git_dir_of(dir / c.rel), c.want)
            << c.rel << " " << (c.content ? c.content : "");
    }
    // A FIFO in place of the ".git" file is refused without blocking.
    mkdirs("fifo");
    ASSERT_EQ(::mkfifo((dir / "fifo/.git").c_str(), 0600), 0);
    EXPECT_EQ(windows::git_dir_of(dir / "fifo"), "");
}

// Only the part after the last '/' of a reference is shown, so "refs/heads/feature/x" gives "x". A
// detached HEAD gives the first seven characters of its hash.
TEST_F(Git_Dirs, BranchFromHead) {
    struct Case {
        const char* head; // nullptr: no HEAD file
        const char* want;
    } cases[] = {
        {"ref: refs/heads/main\n", "main"},
        {"ref: refs/heads/feature/x\n", "x"},
        {"ref: plain", "plain"},
        {"0123456789abcdef0123456789abcdef01234567\n", "0123456"},
        {"abc \n", "abc"},
        {"ref: ", "ref:"},
        {"", ""},
        {nullptr, ""},
    };
    mkdirs("g");
    for (const Case& c : cases) {
        // The old value must be replaced in each case, also when HEAD is missing or empty. Without
        // it, a call that left the field alone would pass those cases.
        e->git_branch.set("stale");
        ::unlink((dir / "g/HEAD").c_str());
        if (c.head) testsupport::write_text(dir / "g/HEAD", c.head);
        windows::git_head_branch(e, dir / "g");
        EXPECT_EQ(e->git_branch.view(), c.want) << (c.head ? c.head : "(none)");
    }
}

TEST_F(Git_Dirs, IndexStampIsTheIndexFileTime) {
    mkdirs("g");
    // The path is recorded even though the file does not exist yet; a stamp of 0 stands for that
    // state.
    windows::git_index_stamp(e, dir / "g");
    EXPECT_EQ(e->git_index_path.view(), dir / "g/index");
    EXPECT_EQ(e->git_index_stamp, 0) << "no index file yet";
    testsupport::write_text(dir / "g/index", "x");
    windows::git_index_stamp(e, dir / "g");
    EXPECT_NE(e->git_index_stamp, 0);
    EXPECT_EQ(e->git_index_stamp, platform::fs::file_mtime(dir / "g/index"));
}

// The search begins at the given path itself and stops at the nearest `.git`, so once "r/a" has
// one it wins over "r". The file f.c is never created: the path alone is enough.
TEST_F(Git_Dirs, RepoRootFromTheDirectoryItselfUpwards) {
    mkdirs("r/.git");
    mkdirs("r/a/b");
    EXPECT_EQ(windows::git_find_repo_root(dir / "r/a/b"), dir / "r");
    EXPECT_EQ(windows::git_find_repo_root(dir / "r"), dir / "r");
    testsupport::write_text(dir / "r/a/.git", "gitdir: x\n"); // a submodule's file counts too
    EXPECT_EQ(windows::git_find_repo_root(dir / "r/a/b/f.c"), dir / "r/a");
}

} // namespace
