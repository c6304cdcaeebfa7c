/*
 * Exercises the editor's dbg-test command: starting the test at the cursor, a named one or the
 * last one, and picking one from a list of this file or the project. Commands go in as typed lines
 * or as direct calls to the internal helpers; results come back as the returned Action, the status
 * text, action_text for the file's path and action_word for the test's name. The remembered test
 * and the picker float live outside any one editor, so the fixture clears both around its tests,
 * but within a table an earlier case can still affect a later one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/editor/cmd_test_support.h"
#include "core/editor/dbg_test.h"
#include "core/editor/dbg_test_internal.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/exec_test_support.h"
#include "core/float/float.h"
#include "core/run_cfg/test_build.h"
#include "core/sysfs/sysfs.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"

using editor::Action;
using editor_test::Editor_Ptr;
using editor_test::run_line;
using editor_test::status_of;

namespace {

// The three escaped bytes are an em dash in UTF-8. The blank after them matters: a hex escape
// swallows as many hex digits as follow it.
constexpr const char* unsaved = "E: unsaved changes \xE2\x80\x94 :w first";

// Two tests with a plain procedure between them; line numbers in the comments.
constexpr const char* two_tests = "package calc\n"                       // 1
                                  "\n"                                   // 2
                                  "import \"core:testing\"\n"            // 3
                                  "\n"                                   // 4
                                  "// Adds.\n"                           // 5
                                  "@(test)\n"                            // 6
                                  "adds :: proc(t: ^testing.T) {\n"      // 7
                                  "\ttesting.expect(t, 1 + 1 == 2)\n"    // 8
                                  "}\n"                                  // 9
                                  "\n"                                   // 10
                                  "helper :: proc() -> int {\n"          // 11
                                  "\treturn 1\n"                         // 12
                                  "}\n"                                  // 13
                                  "\n"                                   // 14
                                  "\n"                                   // 15
                                  "@(test, private)\n"                   // 16
                                  "subtracts :: proc(t: ^testing.T) {\n" // 17
                                  "}\n";                                 // 18

// Runs in a working directory of its own, with no test remembered and no float open.
struct DbgTest : ::testing::Test {
    testsupport::Temp_Dir dir;
    std::string old_cwd;
    void SetUp() override {
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        // The temporary folder may sit behind a symbolic link: compare with what getcwd says.
        dir.path = getcwd(buf, sizeof buf);
        // Both are shared by the whole process. Without the reset here and in TearDown, "last"
        // could repeat a test started elsewhere, or a picker left open could be refiltered instead
        // of built.
        editor::last_dbg_test = {};
        float_::close();
    }
    void TearDown() override {
        float_::close();
        editor::last_dbg_test = {};
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    }
    // An editor on a saved file of the test folder.
    std::string file(const std::string& rel, const std::string& text) {
        // Makes at most one folder level and expects it not to exist yet: "sub/more.odin" creates
        // "sub", but a second file under "sub" in the same test would fail on mkdir.
        std::string path = dir / rel;
        std::string parent = path.substr(0, path.rfind('/'));
        if (parent != dir.path) {
            EXPECT_EQ(mkdir(parent.c_str(), 0700), 0);
        }
        testsupport::write_text(path, text);
        return path;
    }
    static void at_line(editor::Editor* e, int64_t line) {
        e->cursor->line = line - 1;
        e->cursor->col = 0;
    }
};

std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const float_::Item& item : float_::state.items) out.emplace_back(item.label);
    return out;
}

} // namespace

TEST_F(DbgTest, TestAtTheCursor) {
    std::string path = file("calc.odin", two_tests);
    struct Case {
        int64_t line;
        const char* want; // nullptr: "no test at cursor"
    } cases[] = {
        {1, nullptr},                   // the package clause and the import come before the test
        {2, nullptr},      {4, "adds"}, // blank lines and comments above a test belong to it
        {5, "adds"},       {6, "adds"},       {8, "adds"},
        {9, "adds"},       {10, nullptr}, // between a test and a plain procedure: the procedure
        {12, nullptr},                    // inside a plain procedure
        {14, "subtracts"},                // blank line between two declarations: the one below
        {17, "subtracts"}, {18, "subtracts"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(two_tests, path);
        at_line(e, c.line);
        Action a = run_line(e, "dbg-test");
        if (!c.want) {
            EXPECT_EQ(a, Action::None) << c.line;
            EXPECT_EQ(status_of(e), "E: no @(test) procedure at cursor") << c.line;
            continue;
        }
        EXPECT_EQ(a, Action::DbgTestStart) << c.line;
        EXPECT_EQ(e->action_text.view(), path) << c.line;
        // The package name comes from the buffer's own package clause, not from the file name;
        // here both happen to be calc.
        EXPECT_EQ(e->action_word.view(), std::string("calc.") + c.want) << c.line;
        EXPECT_EQ(status_of(e), "") << c.line;
    }
    EXPECT_EQ(editor::last_dbg_test.path, path);
    EXPECT_EQ(editor::last_dbg_test.name, "calc.subtracts");
}

TEST_F(DbgTest, RefusalsOfTheCursorForm) {
    std::string odin = file("calc.odin", two_tests);
    struct Case {
        const char* what;
        std::string text, path;
        bool modified;
        const char* status;
    } cases[] = {
        {"no path", two_tests, "", false, "E: :dbg-test needs a saved source file"},
        {"special pane", two_tests, "[scratch]", false, "E: :dbg-test needs a saved source file"},
        {"markdown", two_tests, dir / "notes.md", false,
         "E: :dbg-test only works in Odin (.odin) buffers"},
        {"case of the suffix", two_tests, dir / "CALC.ODIN", false,
         "E: :dbg-test only works in Odin (.odin) buffers"},
        {"unsaved", two_tests, odin, true, unsaved},
        {"no package", "@(test)\nx :: proc() {}\n", odin, false,
         "E: cannot find `package <name>` in this buffer"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(c.text, c.path);
        e->modified = c.modified;
        at_line(e, 2);
        EXPECT_EQ(run_line(e, "dbg-test"), Action::None) << c.what;
        EXPECT_EQ(status_of(e), c.status) << c.what;
        EXPECT_EQ(e->action_text.len, 0) << c.what;
    }
    // SetUp emptied the remembered test, so it is still empty only if no refusal stored one.
    EXPECT_TRUE(editor::last_dbg_test.name.empty());
}

// The order of the cases counts, because the remembered test carries over from editor to editor.
// "no previous" has to come before the first successful start, and the last case has to be a start
// of p.t in x.odin, which the lines after the loop repeat.
TEST_F(DbgTest, NamedAndLastForms) {
    std::string own = file("calc.odin", two_tests);
    std::string other = file("other.odin", "package other\n");
    struct Case {
        const char* what;
        std::string line;
        bool modified;
        Action action;
        std::string text, word, status;
    } cases[] = {
        {"no previous", "dbg-test last", false, Action::None, "", "", "E: no previous :dbg-test"},
        {"name without a dot", "dbg-test foo", false, Action::None, "", "",
         "E: unknown command ':dbg-test foo'"},
        {"dot only as first byte", "dbg-test .foo  x.odin", false, Action::None, "", "",
         "E: unknown command ':dbg-test .foo  x.odin'"},
        {"listing is not a list", "dbg-test listing", false, Action::None, "", "",
         "E: unknown command ':dbg-test listing'"},
        {"name, current buffer", "dbg-test  calc.adds ", false, Action::DbgTestStart, own,
         "calc.adds", ""},
        {"name, current buffer unsaved", "dbg-test calc.adds", true, Action::None, "", "", unsaved},
        {"own path unsaved", "dbg-test calc.adds ./calc.odin", true, Action::None, "", "", unsaved},
        {"own absolute path unsaved", "dbg-test calc.adds " + own, true, Action::None, "", "",
         unsaved},
        {"other path while unsaved", "dbg-test other.t   other.odin ", true, Action::DbgTestStart,
         other, "other.t", ""},
        {"path with blanks, cleaned", "dbg-test p.t sub dir/./x.odin", false, Action::DbgTestStart,
         dir / "sub dir/x.odin", "p.t", ""},
        {"path not odin", "dbg-test calc.adds notes.md", false, Action::None, "", "",
         "E: :dbg-test only works on Odin (.odin) files"},
        {"relative path", "dbg-test p.t ./x.odin", false, Action::DbgTestStart, dir / "x.odin",
         "p.t", ""},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(two_tests, own);
        // Unsaved text blocks a start only when the path names this buffer's own file. ./calc.odin
        // and the absolute path both resolve to it, while other.odin starts although the buffer is
        // modified.
        e->modified = c.modified;
        EXPECT_EQ(run_line(e, c.line), c.action) << c.what;
        EXPECT_EQ(status_of(e), c.status) << c.what;
        // The name ends at the first blank and the rest of the line is the path, so "p.t sub
        // dir/./x.odin" gives p.t and "sub dir/x.odin" under the working directory. Neither that
        // file nor x.odin is created here: a start does not need the file to exist.
        EXPECT_EQ(e->action_text.view(), c.text) << c.what;
        EXPECT_EQ(e->action_word.view(), c.word) << c.what;
    }
    // The last start is what "last" repeats, from any buffer.
    Editor_Ptr md("# notes\n", dir / "notes.md");
    md->modified = true;
    EXPECT_EQ(run_line(md, "dbg-test last"), Action::DbgTestStart);
    EXPECT_EQ(md->action_text.view(), dir / "x.odin");
    EXPECT_EQ(md->action_word.view(), "p.t");
}

// Checks both limits from either side. A name may have 255 bytes and a path 4095: "p." with 254
// letters makes 256 and is refused, and so is a path of 1 + 4088 + 7 = 4096 bytes. One byte less
// in each goes through.
TEST_F(DbgTest, LimitsLeaveTheLastTestAndEveryOtherNameGoesThroughWhole) {
    editor::_stash_last_dbg_test("/keep/k.odin", "keep.k");
    std::string long_path = "/" + std::string(4088, 'd') + "/x.odin";
    struct Case {
        std::string name, path;
        const char* status;
    } cases[] = {
        {"p." + std::string(254, 'a'), "x.odin", "E: test id too long"},
        {"p.t", long_path, "E: path too long"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("", dir / "x.odin");
        EXPECT_EQ(editor::_dbg_test_start(e, c.path, c.name, nullptr), Action::None) << c.name;
        EXPECT_EQ(status_of(e), c.status) << c.name;
        EXPECT_EQ(e->action_word.len, 0) << c.name;
    }
    EXPECT_EQ(editor::last_dbg_test.path, "/keep/k.odin");
    EXPECT_EQ(editor::last_dbg_test.name, "keep.k");
    // Just inside both limits.
    std::string name = "p." + std::string(253, 'a');
    std::string path = "/" + std::string(4087, 'd') + "/x.odin";
    Editor_Ptr e("", dir / "x.odin");
    EXPECT_EQ(editor::_dbg_test_start(e, path, name, nullptr), Action::DbgTestStart);
    EXPECT_EQ(e->action_word.view(), name);
    EXPECT_EQ(e->action_text.view(), path);
    EXPECT_EQ(editor::last_dbg_test.name, name);
    // The build gets the name as one argument of its own, so no byte of it needs refusing.
    for (std::string odd : {"p.t,q.u", "p.t;rm -rf ~", "p.t$(id)", "p.\"t\"'", "p.-out:/tmp/x"}) {
        Editor_Ptr o("", dir / "x.odin");
        EXPECT_EQ(editor::_dbg_test_start(o, "x.odin", odd, nullptr), Action::DbgTestStart) << odd;
        EXPECT_EQ(o->action_word.view(), odd);
        EXPECT_EQ(editor::last_dbg_test.name, odd);
    }
}

// Needs no fixture, since the parser is handed the text alone. Words must match whole: "all"
// switches to the project, while "alloc" and "allx y" are filters for the current file. Blanks
// around a filter go, those inside it stay, as in "sub tr".
TEST(DbgTestList, ParsesListCommands) {
    struct Case {
        const char* text;
        // 0 means no list command, 1 the tests of the current file, 2 those of the project. 0 also
        // covers valid commands of another form, such as "dbg-test calc.adds".
        int mode;
        const char* filter;
    } cases[] = {
        {"dbg-test list", 1, ""},
        {"dbg-test list ", 1, ""},
        {"dbg-test list  add ", 1, "add"},
        {"dbg-test list all", 2, ""},
        {"dbg-test list all ", 2, ""},
        {"dbg-test list all  sub tr ", 2, "sub tr"},
        {"dbg-test list alloc", 1, "alloc"},
        {"dbg-test list allx y", 1, "allx y"},
        {"dbg-test listing", 0, ""},
        {"dbg-test lis", 0, ""},
        {"dbg-test", 0, ""},
        {"xdbg-test list", 0, ""},
        {"dbg-test calc.adds", 0, ""},
    };
    for (const Case& c : cases) {
        editor::Dbg_Test_List got = editor::_parse_dbg_test_list(c.text);
        EXPECT_EQ(got.mode, c.mode) << c.text;
        EXPECT_EQ(got.filter, c.filter) << c.text;
    }
}

// add_tests is given names, lines and paths; src/calc.odin is not on disk. What is displayed and
// what is run are separate: the first case shows calc.odin, the second src/calc.odin, and both
// carry the path relative to the working directory in the command.
TEST_F(DbgTest, ItemsOfTests) {
    std::pmr::vector<editor::Dbg_Test> tests{{"adds", 7}, {"subtracts", 17}};
    // To be preselected, an item must match both name and path. The last two cases have the same
    // calc.subtracts in another folder, so nothing is preselected there.
    editor::_stash_last_dbg_test(dir / "src/calc.odin", "calc.subtracts");
    struct Case {
        std::string abs;
        const char* display;
        bool this_file;
        std::string payload_path;
        bool preselect_second;
    } cases[] = {
        {dir / "src/calc.odin", "calc.odin", true, "src/calc.odin", true},
        {dir / "src/calc.odin", "src/calc.odin", false, "src/calc.odin", true},
        // Outside the working directory, or only sharing a prefix with it: absolute.
        {"/elsewhere/calc.odin", "calc.odin", true, "/elsewhere/calc.odin", false},
        {dir.path + "x/calc.odin", "calc.odin", true, dir.path + "x/calc.odin", false},
    };
    for (const Case& c : cases) {
        std::pmr::vector<float_::Item> items;
        editor::add_tests(items, "calc", tests, c.abs, c.display, c.this_file, nullptr);
        ASSERT_EQ(items.size(), 2u);
        // The leading digit puts tests of the current file before the others in byte order,
        // whatever their names: "0z" sorts before "1a".
        const char* sort = c.this_file ? "0" : "1";
        EXPECT_EQ(std::string(items[0].label), "calc.adds");
        EXPECT_EQ(std::string(items[0].detail), std::string(c.display) + ":7");
        // The payload is a complete command line, which runs the named form of the command when
        // the row is accepted.
        EXPECT_EQ(std::string(items[0].payload), "dbg-test calc.adds " + c.payload_path);
        EXPECT_EQ(std::string(items[0].match_text), std::string("calc.adds ") + c.display);
        EXPECT_EQ(std::string(items[0].sort_text), std::string(sort) + "calc.adds");
        EXPECT_EQ(std::string(items[0].documentation), "");
        EXPECT_FALSE(items[0].preselect);
        EXPECT_EQ(std::string(items[1].label), "calc.subtracts");
        EXPECT_EQ(std::string(items[1].detail), std::string(c.display) + ":17");
        EXPECT_EQ(std::string(items[1].payload), "dbg-test calc.subtracts " + c.payload_path);
        EXPECT_EQ(items[1].preselect, c.preselect_second) << c.abs;
        EXPECT_FALSE(items[1].deprecated);
        EXPECT_EQ(items[1].kind, 0);
    }
}

TEST_F(DbgTest, ListPickerOfThisFile) {
    std::string path = file("calc.odin", two_tests);
    Editor_Ptr e(two_tests, path);
    editor_test::typed_as_is(e, "dbg-test list");
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(float_::state.kind, float_::Kind::CmdlinePicker);
    EXPECT_EQ(float_::state.owner, e.e);
    EXPECT_EQ(float_::state.anchor, float_::Anchor::CommandLine);
    EXPECT_EQ(float_::state.filter_kind, float_::FilterKind::Fuzzy);
    EXPECT_EQ(float_::state.max_rows, 12);
    EXPECT_EQ(labels(), (std::vector<std::string>{"calc.adds", "calc.subtracts"}));
    // The line is that of the attribute, 16, not of the procedure name on 17.
    EXPECT_EQ(std::string(float_::state.items[1].detail), "calc.odin:16");
    EXPECT_EQ(std::string(float_::state.items[1].payload), "dbg-test calc.subtracts calc.odin");
    EXPECT_EQ(e->dbg_test_picker_mode, 1);
    EXPECT_EQ(e->mode, editor::Mode::Command);
    EXPECT_EQ(e->cmdline.view(), "dbg-test list ");

    // The same mode again only refilters the open picker.
    float_::state.items[0].label = "changed";
    EXPECT_TRUE(editor::_dbg_tests_picker_open(e, 1, "sub", nullptr));
    EXPECT_EQ(std::string_view(float_::state.filter.data(), float_::state.filter_len), "sub");
    // Filling the list again would bring back "calc.adds", so the altered label surviving shows
    // that the items were kept.
    EXPECT_EQ(std::string(float_::state.items[0].label), "changed");

    // Accepting a row and submitting it starts exactly that test.
    float_::close();
    // With the float closed, the items are collected again. The empty filter leaves both rows, so
    // row 1 is calc.subtracts.
    EXPECT_TRUE(editor::_dbg_tests_picker_open(e, 1, "", nullptr));
    float_::select(1);
    Action a = editor::cmdline_submit(e, false);
    EXPECT_EQ(a, Action::DbgTestStart);
    EXPECT_EQ(e->action_text.view(), path);
    EXPECT_EQ(e->action_word.view(), "calc.subtracts");

    // Reopened, the picker preselects the test started last.
    e->action_text.clear();
    e->action_word.clear();
    EXPECT_TRUE(editor::_dbg_tests_picker_open(e, 1, "", nullptr));
    ASSERT_GE(float_::state.selected, 0);
    // selected counts visible rows and visible maps a row to its item, so two steps lead to the
    // label. The check above keeps a negative selection from being used as an index.
    EXPECT_EQ(std::string(float_::state.items[float_::state.visible[float_::state.selected]].label),
              "calc.subtracts");
    EXPECT_TRUE(float_::state.items[1].preselect);
    EXPECT_FALSE(float_::state.items[0].preselect);
}

// "[x].odin" has the right suffix and is still refused, because the bracketed name marks a special
// pane.
TEST_F(DbgTest, ListPickerRefusals) {
    std::string odin = file("calc.odin", two_tests);
    struct Case {
        const char* what;
        std::string text, path, line, status;
    } cases[] = {
        {"markdown", "# x\n", dir / "notes.md", "dbg-test list",
         "E: :dbg-test list needs an Odin (.odin) buffer"},
        {"special pane", two_tests, "[x].odin", "dbg-test list",
         "E: :dbg-test list needs an Odin (.odin) buffer"},
        {"no package", "@(test)\nx :: proc() {}\n", odin, "dbg-test list",
         "E: cannot find `package <name>` in this buffer"},
        {"no tests", "package calc\nx :: proc() {}\n", odin, "dbg-test list",
         "E: no @(test) procedures in this file"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(c.text, c.path);
        // A refusal closes a picker that another list left open.
        ASSERT_TRUE(float_::open(float_::Kind::CmdlinePicker, e, 0, 0, 0,
                                 std::vector<float_::Item>(1), 12, 0, float_::Anchor::CommandLine,
                                 float_::FilterKind::Fuzzy));
        // Left by a project list: the file list is not refiltered in its place.
        e->dbg_test_picker_mode = 2;
        EXPECT_EQ(run_line(e, c.line), Action::None) << c.what;
        EXPECT_EQ(status_of(e), c.status) << c.what;
        EXPECT_FALSE(float_::state.open) << c.what;
        EXPECT_EQ(e->dbg_test_picker_mode, 0) << c.what;
        EXPECT_NE(e->mode, editor::Mode::Command) << c.what;
    }
}

// Seven paths give three items. plain.odin has no test, nopkg.odin no package, missing.odin does
// not exist, one file has the marker only in a comment and notes.txt has the wrong suffix; each is
// skipped without stopping the files after it.
TEST_F(DbgTest, ProjectTests) {
    std::string own = file("calc.odin", two_tests);
    // @test without parentheses counts as well, and its line, 2, is the one listed.
    file("sub/more.odin", "package sub\n@test\nmore :: proc(t: ^testing.T) {}\n");
    file("plain.odin", "package plain\nmain :: proc() {}\n");
    file("nopkg.odin", "@(test)\nx :: proc() {}\n");
    file("marker_only_in_comment.odin", "package c\n// @(test)\nx :: proc() {}\n");
    file("notes.txt", "package n\n@(test)\nx :: proc() {}\n");
    std::pmr::vector<std::pmr::string> paths{"calc.odin",    "sub/more.odin",
                                             "plain.odin",   "nopkg.odin",
                                             "missing.odin", "marker_only_in_comment.odin",
                                             "notes.txt"};
    std::pmr::vector<float_::Item> items;
    // own is the absolute path of the current buffer, while the list is relative to the root.
    // calc.odin is still recognised as the current file and gets the sort digit 0.
    editor::_add_project_tests(items, dir.path, paths, own, nullptr);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(std::string(items[0].label), "calc.adds");
    EXPECT_EQ(std::string(items[0].detail), "calc.odin:6");
    EXPECT_EQ(std::string(items[0].sort_text), "0calc.adds");
    EXPECT_EQ(std::string(items[2].label), "sub.more");
    EXPECT_EQ(std::string(items[2].detail), "sub/more.odin:2");
    EXPECT_EQ(std::string(items[2].payload), "dbg-test sub.more sub/more.odin");
    EXPECT_EQ(std::string(items[2].match_text), "sub.more sub/more.odin");
    EXPECT_EQ(std::string(items[2].sort_text), "1sub.more");
}

// Source files of the project that are FIFOs, devices, folders, links to them or larger than the
// editor opens are passed over unread; the others still give their tests.
TEST_F(DbgTest, ProjectTestsPassOverWhatIsNoSmallRegularFile) {
    const testsupport::Hostile_Set hostile_set(sysfs::max_open_file_bytes + 1);
    const std::vector<testsupport::Hostile_File>& hostile = hostile_set.files;
    // With no such files the loop would add nothing and the test would pass without checking
    // anything.
    ASSERT_FALSE(hostile.empty());
    std::string own = file("calc.odin", two_tests);
    std::pmr::vector<std::pmr::string> paths{"calc.odin"};
    for (size_t i = 0; i < hostile.size(); ++i) {
        const std::string name = "h" + std::to_string(i) + ".odin";
        // The links carry an .odin suffix, so the name alone cannot rule them out; the kind and
        // size of the target must.
        ASSERT_EQ(::symlink(hostile[i].path.c_str(), (dir / name).c_str()), 0);
        paths.emplace_back(name);
    }
    std::pmr::vector<float_::Item> items;
    editor::_add_project_tests(items, dir.path, paths, own, nullptr);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::string(items[0].label), "calc.adds");
    // Opening a FIFO for reading blocks by default until a writer appears, which would hang the
    // editor.
    EXPECT_FALSE(hostile_set.watch.opened) << "a FIFO was opened for reading";
}

// Covers the four combinations of having items and a finished listing. Items open the picker
// either way, with a hint if more may come. Without items it stays closed, and the message tells a
// project without tests from one still being indexed.
TEST_F(DbgTest, ProjectPickerOutcomes) {
    Editor_Ptr e("# x\n", dir / "notes.md");
    std::vector<float_::Item> one(1);
    one[0].label = "p.t";
    const std::string more = "dbg-test: the project is not fully listed yet \xE2\x80\x94 "
                             "some tests may be missing";
    struct Case {
        bool has_items, finished, open;
        std::string status;
    } cases[] = {
        {true, true, true, ""},
        {true, false, true, more},
        {false, true, false, "E: no @(test) procedures under /root"},
        {false, false, false, "dbg-test: still indexing /root \xE2\x80\x94 try again in a moment"},
    };
    for (const Case& c : cases) {
        e->status.clear();
        float_::close();
        std::span<const float_::Item> items;
        if (c.has_items) items = one;
        EXPECT_EQ(editor::_dbg_tests_picker_show(e, 2, "t", items, "/root", c.finished), c.open);
        EXPECT_EQ(float_::state.open, c.open);
        EXPECT_EQ(status_of(e), c.status);
        EXPECT_EQ(e->dbg_test_picker_mode, c.open ? 2 : 0);
        if (c.open) {
            EXPECT_EQ(std::string_view(float_::state.filter.data(), float_::state.filter_len), "t");
            e->dbg_test_picker_mode = 0;
        }
    }
}
