/*
 * Builds small directory trees in a temporary directory and checks which root the upward search
 * picks and which files the synchronous walk lists, in what order. The trees are made for real
 * with mkdir and file writes, because both functions are tested against the file system. Paths
 * without a marked directory above them are expected to give the test process's working directory,
 * so those cases need the temporary directory itself to lie outside any marked tree.
 */
#include "core/editor/project_files_stubs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "tests/support/temp_dir.h"

namespace {

std::string cwd() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

// A failed ASSERT returns from this helper alone; the calling test carries on and reports its own
// failures as well.
void make_dir(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
}

} // namespace

TEST(ProjectRoot, NearestMarkedDirectoryElseTheWorkingDirectory) {
    testsupport::Temp_Dir t;
    make_dir(t / "repo");
    make_dir(t / "repo/.git");
    make_dir(t / "repo/crates");
    make_dir(t / "repo/crates/inner");
    make_dir(t / "repo/crates/inner/src");
    testsupport::write_text(t / "repo/crates/inner/Cargo.toml", "");
    make_dir(t / "plain");
    struct Case {
        std::string path;
        std::string root;
    };
    // Nearest wins: lib.rs climbs from src to inner, stops at its Cargo.toml and never sees
    // repo/.git, while other.rs finds nothing in crates and climbs on to repo. Of these files just
    // Cargo.toml exists, so a path need not exist to have a root.
    const Case cases[] = {
        {t / "repo/crates/inner/src/lib.rs", t / "repo/crates/inner"},
        {t / "repo/crates/inner/Cargo.toml", t / "repo/crates/inner"},
        {t / "repo/crates/other.rs", t / "repo"},
        {t / "repo/README", t / "repo"},
        {t / "plain/notes.txt", cwd()},
        {"notes.txt", cwd()},
        {"", cwd()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(grep::find_project_root(c.path, app_memory::pool_resource())), c.root)
            << c.path;
    EXPECT_TRUE(grep::has_project_marker(t / "repo"));
    EXPECT_FALSE(grep::has_project_marker(t / "repo/crates"));
    EXPECT_FALSE(grep::has_project_marker(""));
}

TEST(ProjectFiles, BreadthFirstWithoutHiddenOrBuildDirectories) {
    testsupport::Temp_Dir t;
    // Parents stand before their children, since mkdir creates one level at a time.
    for (const char* d : {"a", "a/b", ".cache", "node_modules", "target", "src"}) make_dir(t / d);
    for (const char* f : {"top.txt", ".env", "a/one.c", "a/b/deep.c", ".cache/x",
                          "node_modules/m.js", "target/t.o", "src/main.c"})
        testsupport::write_text(t / f, "");
    files::Project_Files got = files::ensure_sync(t.path, app_memory::pool_resource());
    EXPECT_TRUE(got.finished);
    std::vector<std::string> paths(got.paths.begin(), got.paths.end());
    // Eight files are written and three lie in skipped directories. A wrong count must stop the
    // test here, because the ranges below reach up to paths[4].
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

    // An empty root counts as a completed walk with no files, not as one that ran out of time.
    EXPECT_TRUE(files::ensure_sync("", app_memory::pool_resource()).paths.empty());
    EXPECT_TRUE(files::ensure_sync("", app_memory::pool_resource()).finished);
}
