/*
 * Checks how a project root is chosen and how its files are listed, using real directories and
 * marker files built in temporary folders. The root tests go through the upward climb, the
 * working-directory fallback and the override, which outranks both. The listing tests run a walk
 * and compare names relative to the root, sorted first where only the set matters, since the
 * system picks the order within a directory. The working directory and the override belong to the
 * whole process, so a test that changes either has to put it back.
 */
#include "core/grep/grep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "tests/support/temp_dir.h"

namespace {

// Empty on failure, the same answer cwd_fallback gives, so the two can be compared.
std::string cwd() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

// ASSERT_EQ returns only from the function it stands in, so a failure here is recorded but the
// calling test runs on. mkdir makes one level, so parents must be made first.
void make_dir(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
}

// Without O_EXCL or O_TRUNC, a file that exists already is opened and left as it is.
void touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

std::pmr::string root_of(std::string_view path) {
    return grep::find_project_root(path, app_memory::pool_resource());
}

// A budget of 0 sets no time limit. The names come from the pool, while the queue and other
// working memory use the plain heap.
grep::Listed_Files walk(std::string_view root, int64_t budget_ns = 0) {
    return grep::list_project_files(root, budget_ns, app_memory::pool_resource(),
                                    std::pmr::new_delete_resource());
}

// Copies into std::string so the result compares directly with plain expected lists.
std::vector<std::string> sorted(const grep::Listed_Files& l) {
    std::vector<std::string> out(l.files.begin(), l.files.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Clears the override on leaving the scope, also when an ASSERT ends the test early; a leftover
// override would answer every later root lookup.
struct Override_Reset {
    ~Override_Reset() { grep::set_root_override(""); }
};

} // namespace

TEST(ProjectRoot, NearestMarkedDirectoryElseTheWorkingDirectory) {
    testsupport::Temp_Dir t;
    make_dir(t / "repo");
    make_dir(t / "repo/.git");
    make_dir(t / "repo/crates");
    make_dir(t / "repo/crates/inner");
    make_dir(t / "repo/crates/inner/src");
    testsupport::write_text(t / "repo/crates/inner/Cargo.toml", "");
    make_dir(t / "repo/lib");
    testsupport::write_text(t / "repo/lib/package.json", "{}");
    // No marker is put here, so the case for it needs every directory above the temporary folder
    // to be unmarked too; otherwise the climb would stop there and not reach cwd().
    make_dir(t / "plain");
    make_dir(t / "pub");
    testsupport::write_text(t / "pub/pubspec.yml", "");
    struct Case {
        std::string path;
        std::string root;
    };
    // crates has no marker, so other.rs climbs from repo/crates to repo. lib.rs climbs from src
    // and stops at inner, whose Cargo.toml is nearer than repo/.git.
    const Case cases[] = {
        {t / "repo/crates/inner/src/lib.rs", t / "repo/crates/inner"},
        {t / "repo/crates/inner/Cargo.toml", t / "repo/crates/inner"},
        {t / "repo/crates/other.rs", t / "repo"},
        {t / "repo/lib/x.c", t / "repo/lib"}, // nearer than the .git above it
        {t / "repo/README", t / "repo"},
        {t / "pub/main.dart", t / "pub"},
        {t / "plain/notes.txt", cwd()},
        {"", cwd()},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(root_of(c.path)), c.root) << c.path;
    // A relative name starts from its own folder, the working directory it names it from.
    {
        // From src, "../../other.rs" is repo/crates/other.rs, which climbs to repo, and
        // "../../../lib/x.c" is repo/lib/x.c, whose own folder is marked.
        testsupport::In_Dir in(t / "repo/crates/inner/src");
        ASSERT_TRUE(in.ok);
        const Case relative[] = {
            {"lib.rs", t / "repo/crates/inner"},
            {"./lib.rs", t / "repo/crates/inner"},
            {"../../other.rs", t / "repo"},
            {"../../../lib/x.c", t / "repo/lib"},
        };
        for (const Case& c : relative)
            EXPECT_EQ(std::string(root_of(c.path)), c.root) << c.path;
    }
    {
        testsupport::In_Dir in(t / "plain");
        ASSERT_TRUE(in.ok);
        EXPECT_EQ(std::string(root_of("notes.txt")), cwd()) << "no marker above it";
    }
    EXPECT_TRUE(grep::has_project_marker(t / "repo"));
    EXPECT_FALSE(grep::has_project_marker(t / "repo/crates"));
    // An empty name would turn the probe into "/.git", a test of the top directory, so it is
    // answered before any probe.
    EXPECT_FALSE(grep::has_project_marker(""));
}

TEST(ProjectRoot, CandidatesClimbToTheTopOnce) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(grep::_root_candidates("/a/b/c"), (V{"/a/b/c", "/a/b", "/a", "/"}));
    EXPECT_EQ(grep::_root_candidates("/"), (V{"/"}));
    // A relative name ends at its first component: "rel" has no slash left to cut, and "/" is not
    // above it in the text.
    EXPECT_EQ(grep::_root_candidates("rel/x"), (V{"rel/x", "rel"}));
    // A backslash is a character of a name here, not a separator.
    EXPECT_EQ(grep::_root_candidates("/a\\b/c"), (V{"/a\\b/c", "/a\\b", "/"}));
    std::string deep;
    // 300 levels and "/" would make 301 candidates; the list stops at 256, before the top is
    // reached.
    for (int i = 0; i < 300; ++i) deep += "/d";
    EXPECT_EQ(grep::_root_candidates(deep).size(), 256u);
}

TEST(ProjectRoot, TheOverrideWinsForEveryPath) {
    Override_Reset reset;
    testsupport::Temp_Dir t;
    // The folder is itself a project, so the last check can tell a cleared override from one still
    // in force.
    make_dir(t / ".git");
    struct Case {
        std::string given, kept;
    };
    // Input of slashes alone keeps one slash, because an empty text means that no override is set.
    const Case cases[] = {
        {"/work/", "/work"}, {"/work", "/work"}, {"///", "/"}, {"/", "/"}, {"", ""},
    };
    for (const Case& c : cases) {
        grep::set_root_override(c.given);
        EXPECT_EQ(grep::root_override(), c.kept) << c.given;
    }
    grep::set_root_override("/elsewhere/");
    EXPECT_EQ(std::string(root_of(t / "a.c")), "/elsewhere");
    EXPECT_EQ(std::string(root_of("notes.txt")), "/elsewhere");
    grep::set_root_override("");
    EXPECT_EQ(std::string(root_of(t / "a.c")), t.path);
}

// The root a prefetch would walk: the same directory as find_project_root, marked only when it is a
// project itself, whether it came from the climb, the working directory or the override.
TEST(ProjectRoot, TheMarkedRootSaysWhetherTheAnswerIsAProject) {
    Override_Reset reset;
    testsupport::Temp_Dir t;
    make_dir(t / "repo");
    make_dir(t / "repo/.hg");
    make_dir(t / "repo/src");
    make_dir(t / "work");
    make_dir(t / "work/sub");
    make_dir(t / "marked_cwd");
    testsupport::write_text(t / "marked_cwd/go.mod", "");
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    struct Case {
        const char* what;
        std::string cwd, override_root, path, dir;
        bool marked;
    };
    // In "plain working directory" the climb passes work/sub and work without a marker, then the
    // fallback gives work again: it was tested already, so marked stays false without a new probe.
    // In "marked working directory" the climb never meets marked_cwd, so the extra probe runs and
    // finds go.mod.
    const Case cases[] = {
        {"climb", t / "work", "", t / "repo/src/a.c", t / "repo", true},
        {"plain working directory", t / "work", "", t / "work/sub/a.c", t / "work", false},
        {"marked working directory", t / "marked_cwd", "", t / "work/a.c", t / "marked_cwd", true},
        {"bare name, marked cwd", t / "marked_cwd", "", "notes.txt", t / "marked_cwd", true},
        {"bare name, plain cwd", t / "work", "", "notes.txt", t / "work", false},
        {"marked override", t / "work", t / "repo", t / "work/a.c", t / "repo", true},
        {"plain override", t / "marked_cwd", t / "work", t / "repo/src/a.c", t / "work", false},
    };
    for (const Case& c : cases) {
        // getcwd returns a path with links resolved, so the expected names match only if the
        // temporary folder's path has no link in it.
        ASSERT_EQ(::chdir(c.cwd.c_str()), 0);
        grep::set_root_override(c.override_root);
        grep::Root_Found got = grep::find_marked_root(c.path, app_memory::pool_resource());
        EXPECT_EQ(std::string(got.dir), c.dir) << c.what;
        EXPECT_EQ(std::string(got.dir), std::string(root_of(c.path))) << c.what;
        EXPECT_EQ(got.marked, c.marked) << c.what;
    }
    // Later tests inherit the working directory, and the loop leaves it inside the temporary
    // folder.
    ASSERT_EQ(::chdir(old), 0);
}

TEST(ProjectFiles, BreadthFirstWithoutHiddenOrBuildDirectories) {
    testsupport::Temp_Dir t;
    for (const char* d : {"a", "a/b", ".cache", "node_modules", "target", "src"}) make_dir(t / d);
    // Eight files are made. Those in .cache, node_modules and target drop out, which leaves five:
    // two at the top, two one level down and one below a/b.
    for (const char* f : {"top.txt", ".env", "a/one.c", "a/b/deep.c", ".cache/x",
                          "node_modules/m.js", "target/t.o", "src/main.c"})
        touch(t / f);
    grep::Listed_Files got = walk(t.path);
    EXPECT_TRUE(got.completed);
    std::vector<std::string> paths(got.files.begin(), got.files.end());
    ASSERT_EQ(paths.size(), 5u);
    // Files of a level come before those of the next; the order within a directory is the
    // system's.
    std::vector<std::string> level0(paths.begin(), paths.begin() + 2);
    std::vector<std::string> level1(paths.begin() + 2, paths.begin() + 4);
    std::sort(level0.begin(), level0.end());
    std::sort(level1.begin(), level1.end());
    EXPECT_EQ(level0, (std::vector<std::string>{".env", "top.txt"})) << "hidden files stay in";
    EXPECT_EQ(level1, (std::vector<std::string>{"a/one.c", "src/main.c"}));
    EXPECT_EQ(paths[4], "a/b/deep.c");

    // An empty root does not stand for the working directory: the walk returns before reading
    // anything and counts as complete.
    EXPECT_TRUE(walk("").files.empty());
    EXPECT_TRUE(walk("").completed);
}

TEST(ProjectFiles, SkipRulesAreExactAndLinksAreNotFollowed) {
    testsupport::Temp_Dir t;
    // "Build" beside "build" needs a file system that tells case apart; elsewhere the second mkdir
    // would fail.
    for (const char* d : {"Build", "build", "Vendor", "vendor", "dist2", "x\\y", ".github"})
        make_dir(t / d);
    for (const char* f : {"Build/a", "build/b", "Vendor/c", "vendor/d", "dist2/e", "x\\y/f",
                          ".github/ci.yml", "back\\slash.c", ".gitignore"})
        touch(t / f);
    // A link back to the root: listed as one entry, never entered.
    ASSERT_EQ(::symlink(t.path.c_str(), (t / "loop").c_str()), 0);
    grep::Listed_Files got = walk(t.path);
    EXPECT_TRUE(got.completed);
    // Just build/b, vendor/d and .github/ci.yml are missing. "loop" stands among the files because
    // the link is not taken as a directory.
    EXPECT_EQ(sorted(got),
              (std::vector<std::string>{".gitignore", "Build/a", "Vendor/c", "back\\slash.c",
                                        "dist2/e", "loop", "x\\y/f"}));
}

TEST(ProjectFiles, ARootNamedLikeASkippedDirectoryIsWalked) {
    testsupport::Temp_Dir t;
    make_dir(t / "node_modules");
    make_dir(t / "node_modules/pkg");
    touch(t / "node_modules/index.js");
    touch(t / "node_modules/pkg/a.js");
    // The skip rules apply to entries met during the walk, not to the root itself. The trailing
    // slash is cut first, so both spellings give "pkg/a.js".
    for (std::string root : {t / "node_modules", t / "node_modules/"}) {
        grep::Listed_Files got = walk(root);
        EXPECT_EQ(sorted(got), (std::vector<std::string>{"index.js", "pkg/a.js"})) << root;
    }
}

TEST(ProjectFiles, ARelativeRootListsTheSameFiles) {
    testsupport::Temp_Dir t;
    make_dir(t / "p");
    make_dir(t / "p/s");
    touch(t / "p/s/a.c");
    std::string old = cwd();
    ASSERT_EQ(::chdir(t.path.c_str()), 0);
    // The root "p" makes the joined path "p/s"; cutting the two characters "p/" leaves "s" as the
    // folder part.
    grep::Listed_Files got = walk("p");
    ASSERT_EQ(::chdir(old.c_str()), 0);
    EXPECT_EQ(sorted(got), (std::vector<std::string>{"s/a.c"}));
}

TEST(ProjectFiles, AnExhaustedBudgetStillListsTheRootWhole) {
    testsupport::Temp_Dir t;
    make_dir(t / "sub");
    touch(t / "top.c");
    touch(t / "top.h");
    touch(t / "sub/deep.c");
    // One nanosecond is used up before the second directory comes up. sub is needed for that: with
    // the root alone in the queue the budget is never tested and completed would stay true.
    grep::Listed_Files got = walk(t.path, 1);
    EXPECT_FALSE(got.completed);
    EXPECT_EQ(sorted(got), (std::vector<std::string>{"top.c", "top.h"}));
}

TEST(ProjectFiles, AHugeTreeIsCutAtTheCapAndCountsAsCompleted) {
    testsupport::Temp_Dir t;
    // 250 directories of 1000 files make 250000, above the cap of 200000. The root holds no files
    // itself, so the walk ends after the 200th directory; reaching the cap is not a timeout, hence
    // completed.
    constexpr int dirs = 250, per_dir = 1000;
    for (int d = 0; d < dirs; ++d) {
        std::string dir = t / ("d" + std::to_string(d));
        make_dir(dir);
        for (int f = 0; f < per_dir; ++f) touch(dir + "/f" + std::to_string(f));
    }
    grep::Listed_Files got = walk(t.path);
    EXPECT_TRUE(got.completed);
    EXPECT_EQ(got.files.size(), grep::max_project_files);
    std::vector<std::string> all(got.files.begin(), got.files.end());
    std::sort(all.begin(), all.end());
    // On a sorted range std::unique returns the end only when no two neighbours are equal.
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end()) << "no file is listed twice";
}
