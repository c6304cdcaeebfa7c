/*
 * Checks host::cwd, host::cd and host::clean_path against real directories. The Cd tests start in
 * base/sub of a temporary folder, change directory through host::cd and then read back where the
 * process stands. The working directory belongs to the whole process, so the fixture records it
 * before moving and returns to it in TearDown.
 */
#include "core/host/cd.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/editor/editor.h"
#include "core/grep/grep.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"

namespace {

// Resolves symbolic links, because the system reports a physical path and a temporary folder
// reached through a link would compare unequal. A path that cannot be resolved comes back as
// given.
std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

std::string now_in() {
    return std::string(host::cwd(std::pmr::get_default_resource()));
}

struct Cd : panetree_test::Tree_Test {
    testsupport::Temp_Dir root;
    std::string base = real(root.path);
    // Member initialisers run in order and before SetUp, so this still holds the directory the
    // process had before the test moved it.
    std::string start = now_in();

    void SetUp() override {
        Tree_Test::SetUp();
        ::mkdir((base + "/sub").c_str(), 0700);
        ::mkdir((base + "/sub/deeper").c_str(), 0700);
        testsupport::write_text(base + "/file.txt", "x");
        ASSERT_EQ(::chdir((base + "/sub").c_str()), 0);
    }
    // Members are destroyed after TearDown, so the process has left the temporary folder before
    // `root` goes away.
    void TearDown() override {
        grep::set_root_override("");
        (void)::chdir(start.c_str());
        Tree_Test::TearDown();
    }
    editor::Cd_Result cd(std::string_view text) {
        return host::cd(text, std::pmr::get_default_resource());
    }
};

// Messages quote the cleaned absolute path, not the typed text. From base/sub,
// "nowhere/..//./missing" folds to base/sub/missing although "nowhere" does not exist, since the
// folding never looks at the disk.
TEST_F(Cd, RefusalsSayWhyAndLeaveTheDirectory) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "cd: no directory given"},
        {" \t\xE3\x80\x80", "cd: no directory given"}, // an ideographic space is white space too
        {"../file.txt", "cd: not a directory: " + base + "/file.txt"},
        {"nowhere/..//./missing", "cd: not a directory: " + base + "/sub/missing"},
    };
    for (const Case& c : cases) {
        editor::Cd_Result r = cd(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(std::string_view(r.message), c.message) << c.text;
        EXPECT_EQ(now_in(), base + "/sub");
    }
}

// The cases depend on their order, each starting where the one before landed:
// "deeper/./../deeper//" resolves because the previous case ended in base/sub, and ".." then leads
// back there.
TEST_F(Cd, TargetsAreExpandedAndCleaned) {
    testsupport::Scoped_Env profile{"USERPROFILE", (base + "/sub/deeper").c_str()};
    struct Case {
        std::string text;
        std::string lands_in;
    } cases[] = {
        {"~", base + "/sub/deeper"},
        {"  ~/..  ", base + "/sub"},
        {"deeper/./../deeper//", base + "/sub/deeper"},
        {"..", base + "/sub"},
        {base + "/sub/deeper/..", base + "/sub"},
    };
    for (const Case& c : cases) {
        editor::Cd_Result r = cd(c.text);
        EXPECT_TRUE(r.ok) << c.text << ": " << r.message;
        EXPECT_EQ(std::string_view(r.message), "");
        EXPECT_EQ(now_in(), c.lands_in) << c.text;
    }
}

// With both variables unset, "~" must be refused rather than taken as a folder name.
TEST_F(Cd, HomeExpansionNeedsAHome) {
    testsupport::Scoped_Env profile{"USERPROFILE", nullptr};
    testsupport::Scoped_Env home_env2{"HOME", nullptr};
    for (std::string_view text : {"~", "~/sub"}) {
        editor::Cd_Result r = cd(text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(std::string_view(r.message), "cd: cannot expand ~ (HOME is not set)");
    }
    EXPECT_EQ(now_in(), base + "/sub");
}

// Relative buffers keep naming the files they named; absolute and unnamed ones stay as they are.
TEST_F(Cd, RelativeBuffersAreMadeAbsoluteFirst) {
    editor::Editor* rel = focused();
    editor::editor_set_content(rel, "a\n", "deeper/notes.txt");
    panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    editor::Editor* abs = focused();
    editor::editor_set_content(abs, "b\n", "/etc/hostname");
    // An editor in a float is not a leaf of the split tree, so it shows that floats are rewritten
    // too.
    int64_t f = add_float(0);
    editor::Editor* floating = t().floats[static_cast<size_t>(f)].editor;
    editor::editor_set_content(floating, "c\n", "../file.txt");

    ASSERT_TRUE(cd("..").ok);
    EXPECT_EQ(editor::editor_path(rel), base + "/sub/deeper/notes.txt");
    EXPECT_EQ(editor::editor_path(abs), "/etc/hostname");
    // The old directory base/sub joined with "../file.txt" folds to base/file.txt; joining with
    // the new directory would name another file.
    EXPECT_EQ(editor::editor_path(floating), base + "/file.txt");
}

TEST_F(Cd, ARelativePathThatWouldNotFitRefusesTheChange) {
    // 4,090 bytes of relative path fit the field; with the directory in front they do not.
    std::string long_rel;
    while (long_rel.size() < 4090) long_rel += "abcdefghi/";
    editor::Editor* e = focused();
    editor::editor_set_content(e, "a\n", long_rel);
    // Shows that the field holds all 4,090 bytes (409 times 10), so the refusal below can only
    // come from the directory put in front.
    ASSERT_EQ(editor::editor_path(e), long_rel);
    editor::Cd_Result r = cd("..");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(now_in(), base + "/sub");
    EXPECT_EQ(editor::editor_path(e), long_rel);
}

// A ".." with no parent left is kept in a relative path but dropped at the root: "a/../../b" gives
// "../b", while "/../a" gives "/a".
TEST(CdClean, LexicalForms) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/./b//c/", "/a/b/c"}, {"/../a", "/a"},       {"a/../../b", "../b"},
        {"C:\\x\\..\\y", "C:/y"}, {"///", "/"},          {"./", "."},
        {"/a/b/../..", "/"},      {"a\\b/./c", "a/b/c"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::clean_path(c.in), c.out) << c.in;
}

} // namespace
