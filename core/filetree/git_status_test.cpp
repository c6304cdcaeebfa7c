#include "core/filetree/git_status.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/filetree/tree_test_support.h"

namespace {

using filetree::Git_Kind;
using K = Git_Kind;

std::string z(std::initializer_list<std::string_view> records) {
    std::string out;
    for (std::string_view r : records) out.append(r).push_back('\0');
    return out;
}

std::map<std::string, K> sorted(const filetree::Kind_Map& m) {
    return {m.begin(), m.end()};
}
std::map<std::string, K> sorted(const filetree::Dir_Marks& m) {
    std::map<std::string, K> out;
    for (const auto& [dir, kind] : m) out.emplace(dir.path, kind);
    return out;
}

TEST(Porcelain, StatusPairsGiveTheirKinds) {
    struct Case {
        const char* xy;
        K want;
    } cases[] = {
        {"??", K::Untracked}, {"!!", K::Ignored},  {"UU", K::Conflict}, {"AU", K::Conflict},
        {"UD", K::Conflict},  {"AA", K::Conflict}, {"DD", K::Conflict}, {"D ", K::Deleted},
        {"DM", K::Deleted},   {"AD", K::Deleted},  {"MD", K::Deleted},  {" D", K::Deleted},
        {"A ", K::Added},     {"AM", K::Added},    {"C ", K::Added},    {"R ", K::Modified},
        {"RM", K::Modified},  {" M", K::Modified}, {"M ", K::Modified}, {"MM", K::Modified},
        {" T", K::Modified},  {"T ", K::Modified},
    };
    for (const Case& c : cases) {
        std::string rec = std::string(c.xy) + " f.c";
        // A rename or copy is followed by the path it came from, which must not be read as an
        // entry; after any other record the next one is an entry of its own.
        filetree::Status_Records r = filetree::parse_porcelain(z({rec, " M old.c"}));
        ASSERT_TRUE(r.file_status.contains("f.c")) << c.xy;
        EXPECT_EQ(r.file_status.at("f.c"), c.want) << c.xy;
        bool renamed = c.xy[0] == 'R' || c.xy[0] == 'C';
        EXPECT_EQ(r.file_status.contains("old.c"), !renamed) << c.xy;
    }
}

TEST(Porcelain, RecordsThatMarkNothingAreSkipped) {
    // Blank pair, too short, empty paths, and bytes after the last NUL as a final record.
    filetree::Status_Records r =
        filetree::parse_porcelain(std::string("   a.c\0 M\0?? /\0\0\0 M tail.c", 26));
    EXPECT_EQ(sorted(r.file_status), (std::map<std::string, K>{{"tail.c", K::Modified}}));
    EXPECT_TRUE(r.dir_status.empty());
    EXPECT_TRUE(filetree::parse_porcelain("").file_status.empty());
}

TEST(Porcelain, WholeDirectoriesAncestorMarksAndIgnoredEntries) {
    filetree::Status_Records r = filetree::parse_porcelain(
        z({" M src/a.c", "?? new/", "!! build/", "!! src/deep/gen.o", "UU src/lib/b.c",
           "A  src/lib/c.c", "M  top.c", "R  x/y/moved.c", "x/y/orig.c"}));
    EXPECT_EQ(sorted(r.file_status), (std::map<std::string, K>{{"src/a.c", K::Modified},
                                                               {"src/deep/gen.o", K::Ignored},
                                                               {"src/lib/b.c", K::Conflict},
                                                               {"src/lib/c.c", K::Added},
                                                               {"top.c", K::Modified},
                                                               {"x/y/moved.c", K::Modified}}));
    ASSERT_EQ(r.dir_status.size(), 2u);
    EXPECT_EQ(r.dir_status[0].path, "new");
    EXPECT_EQ(r.dir_status[0].kind, K::Untracked);
    EXPECT_EQ(r.dir_status[1].path, "build");
    EXPECT_EQ(r.dir_status[1].kind, K::Ignored);
    // Every ancestor, the most severe kind below it; an ignored entry marks nothing, and the
    // conflict below src wins over the earlier modification whatever the order.
    EXPECT_EQ(sorted(r.dir_marks), (std::map<std::string, K>{{"src", K::Conflict},
                                                             {"src/lib", K::Conflict},
                                                             {"x", K::Modified},
                                                             {"x/y", K::Modified}}));
    filetree::Status_Records reversed = filetree::parse_porcelain(z({"UU src/b.c", " M src/a.c"}));
    EXPECT_EQ(filetree::dir_mark(reversed, "src"), K::Conflict);
}

// Output a repository can make git print, at the size the status job keeps: a record of one
// path as deep as that allows, and many deep paths that share no directory. Every directory a
// row can show is marked, and the marks hold no copies of their paths.
TEST(Porcelain, DeepPathsAreMarkedWithoutCopyingEveryAncestor) {
    std::string deep;
    while (deep.size() < (size_t{4} << 20) - 16) deep += "a/";
    deep += "f.c";
    std::vector<std::string> records = {" M " + deep};
    std::string level;
    for (int i = 0; i < 1000; ++i) level += "b/";
    for (int top = 0; top < 100; ++top)
        records.push_back("?? t" + std::to_string(top) + "/" + level + "x");
    records.push_back("UU t7/b/c.c");
    std::string out;
    for (const std::string& r : records) out.append(r).push_back('\0');
    filetree::Status_Records r = filetree::parse_porcelain(out);
    EXPECT_EQ(r.file_status.size(), records.size());
    const char* begin = r.text.data();
    for (const auto& [dir, kind] : r.dir_marks)
        ASSERT_TRUE(dir.path.data() >= begin &&
                    dir.path.data() + dir.path.size() <= begin + r.text.size())
            << "a mark's path is a copy";
    // The deep path's directories as long as a row's path can be; none beyond.
    EXPECT_EQ(filetree::dir_mark(r, "a"), K::Modified);
    EXPECT_EQ(filetree::dir_mark(r, deep.substr(0, 4095)), K::Modified);
    EXPECT_EQ(filetree::dir_mark(r, deep.substr(0, 4097)), K::None);
    EXPECT_EQ(filetree::dir_mark(r, "t0/" + level.substr(0, level.size() - 1)), K::Untracked);
    EXPECT_EQ(filetree::dir_mark(r, "t7"), K::Conflict);
    EXPECT_EQ(filetree::dir_mark(r, "t7/b"), K::Conflict);
    EXPECT_EQ(filetree::dir_mark(r, "t7/b/b"), K::Untracked);
    EXPECT_EQ(r.dir_marks.size(), 2048u + 100u * 1001u);
}

struct Status_Lookup : filetree_test::Tree_Dir_Test {
    void TearDown() override {
        filetree::status_clear();
        Tree_Dir_Test::TearDown();
    }
};

TEST_F(Status_Lookup, RowsOfATreeBelowTheRepositoryRoot) {
    ::mkdir((base + "/sub").c_str(), 0700);
    ::mkdir((base + "/.git").c_str(), 0700);
    filetree::root = base + "/sub";
    filetree::status_install(
        filetree::parse_porcelain(z({" M sub/x.c", "?? sub/new/", " M y.c", "!! sub/out/"})), base);
    EXPECT_TRUE(filetree::status_loaded);
    EXPECT_EQ(filetree::repo_prefix, "sub");
    EXPECT_EQ(filetree::index_path, base + "/.git/index");
    struct Case {
        const char* path;
        bool dir;
        K want;
    } cases[] = {
        {"x.c", false, K::Modified},    {"y.c", false, K::None},
        {"new", true, K::Untracked},    {"new/inner/f.c", false, K::Untracked},
        {"newer.c", false, K::None},    {"out", true, K::Ignored},
        {"out/a.o", false, K::Ignored}, {"", true, K::None},
    };
    for (const Case& c : cases) {
        filetree::Node n;
        n.path = c.path;
        n.is_dir = c.dir;
        EXPECT_EQ(filetree::row_git_kind(n), c.want) << c.path;
    }
    filetree::status_clear();
    EXPECT_FALSE(filetree::status_loaded);
    EXPECT_EQ(filetree::repo_root, "");
    EXPECT_EQ(filetree::status_for_path("x.c"), K::None);
}

TEST_F(Status_Lookup, IndexOfAWorkTreeOrSubmoduleNamedByItsGitFile) {
    struct Case {
        const char* content;
        std::string want; // relative to base/w; "" for none
    } cases[] = {
        {"gitdir: ../.git/worktrees/w\n", "/../.git/worktrees/w/index"},
        {"  gitdir:   ../.git/modules/w  \r\n", "/../.git/modules/w/index"},
        {"gitdir: /abs/elsewhere\n", "<abs>"},
        {"gitdir:\n", ""},
        {"GITDIR: x\n", ""},
        {"nonsense", ""},
    };
    ::mkdir((base + "/w").c_str(), 0700);
    filetree::root = base + "/w";
    for (const Case& c : cases) {
        testsupport::write_text(base + "/w/.git", c.content);
        filetree::_set_repo_root(base + "/w");
        std::string want = c.want == "<abs>" ? "/abs/elsewhere/index"
                           : c.want.empty()  ? ""
                                             : base + "/w" + c.want;
        EXPECT_EQ(filetree::index_path, want) << c.content;
        EXPECT_EQ(filetree::repo_prefix, "");
    }
}

} // namespace

namespace {

// Whole-directory records among thousands of others: a path takes the kind of the record for it
// or a directory holding it that comes first in git's output, and a new install replaces them.
TEST_F(Status_Lookup, APathTakesTheFirstRecordOfItselfOrADirectoryHoldingIt) {
    ::mkdir((base + "/.git").c_str(), 0700);
    filetree::root = base;
    std::vector<std::string> records{"!! build/", "?? build/gen/", "!! a/b/", "?? a/", "!! out/"};
    for (int k = 0; k < 3000; ++k)
        records.push_back("!! pkg" + std::to_string(k) + "/__pycache__/");
    records.push_back(" M pkg7/__pycache__/kept.c");
    std::string porcelain;
    for (const std::string& r : records) porcelain.append(r).push_back('\0');
    filetree::status_install(filetree::parse_porcelain(porcelain), base);
    struct Case {
        const char* path;
        K want;
    } cases[] = {
        {"build", K::Ignored},
        {"build/gen/x.c", K::Ignored},
        {"a/b/c.o", K::Ignored},
        {"a/c.c", K::Untracked},
        {"a", K::Untracked},
        {"out2/f", K::None},
        {"outx", K::None},
        {"ou", K::None},
        {"pkg2999/__pycache__/m.pyc", K::Ignored},
        {"pkg1500/__pycache__", K::Ignored},
        {"pkg1500/m.py", K::None},
        {"pkg7/__pycache__/kept.c", K::Modified},
        {"pkg30000/__pycache__/m.pyc", K::None},
    };
    for (const Case& c : cases) EXPECT_EQ(filetree::status_for_path(c.path), c.want) << c.path;
    filetree::status_install(filetree::parse_porcelain(z({"?? out/"})), base);
    EXPECT_EQ(filetree::status_for_path("build/x"), K::None);
    EXPECT_EQ(filetree::status_for_path("out/x"), K::Untracked);
}

} // namespace
