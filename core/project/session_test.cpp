/*
 * Tests how a project's session is written to text and read back, from the small line parsers up
 * to whole workspaces on disk. The first tests feed tables of strings to the format helpers and
 * the pruning step without a workspace. The Project_Test cases change the process-wide state (pane
 * tree, breakpoints, watches, marks, run settings), call save, compare the file's exact text, then
 * load it and check what was rebuilt. Save needs a loaded root and a live tree, so set_loaded
 * comes before it. The last tests pin that control bytes neither reach the file nor are accepted
 * from it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/project/project_test_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/log_capture.h"

namespace {

using project_test::Project_Test;

// Copies the result into a plain std::string, so the expectations compare ordinary strings while
// the helper itself still allocates from the pool.
std::string norm(std::string_view p) {
    return std::string(project::_norm(p, app_memory::pool_resource()));
}

// Path helpers resolve against the loaded root, which is global. The destructor frees the project
// state however the test body ends, so a root set here does not leak into the next test.
struct Root_Scope {
    explicit Root_Scope(std::string_view r) { project::set_loaded(r); }
    ~Root_Scope() { project::_free_state(); }
};

// Six lines numbered from 0, each long enough for the cursors used below. Folds such as 1 to 3 and
// 1 to 4 fit inside it, while 40 to 50 lies past its end.
const char* const six_lines = "l0\nline one\nline two\nline three\nline four\nl5\n";

} // namespace

TEST(ProjectFormat, RatiosAreWrittenWithThreeDecimals) {
    struct Case {
        double ratio;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "0.500"},    {0.05, "0.050"}, {1.0, "1.000"},    {0.9996, "1.000"},
        {0.0004, "0.000"}, {0.25, "0.250"}, {0.0005, "0.001"}, {-2.0, "0.000"},
        {7.5, "1.000"},    {NAN, "0.000"},  {0.123, "0.123"},
    };
    for (const Case& c : cases) EXPECT_EQ(project::_format_ratio(c.ratio), c.text) << c.ratio;
}

TEST(ProjectFormat, PathsRelativeUnderTheRootOnly) {
    // The path helpers are given the pool's memory resource, so the pool is set up before the
    // first call.
    app_memory::initialize(256);
    Root_Scope scope("/proj/");
    struct Case {
        const char* path;
        const char* relative;
    };
    // The root is given as "/proj/", yet matching works on whole path components: "/project2/a.c"
    // shares the letters "/proj" and still stays absolute. The root itself is not turned into an
    // empty path, since an empty path already stands for a buffer without a name. One trailing
    // slash is dropped, so "/proj/dir/" becomes "dir".
    const Case cases[] = {
        {"/proj/src/a.c", "src/a.c"},
        {"/project2/a.c", "/project2/a.c"},
        {"/proj", "/proj"},
        {"/proj/", "/proj"},
        {"/proj/dir/", "dir"},
        {"/other/x.c", "/other/x.c"},
        {"/proj/a\\b.c", "a\\b.c"},
        {"C:/proj/x.c", "C:/proj/x.c"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(project::_make_relative(c.path, app_memory::pool_resource())),
                  c.relative)
            << c.path;
    struct Resolve {
        const char* path;
        const char* resolved;
    };
    // The reverse direction: a relative path is joined to the root, an absolute one is kept apart
    // from its trailing slash, and an empty one stays empty instead of turning into the root
    // directory.
    const Resolve resolves[] = {
        {"src/a.c", "/proj/src/a.c"},
        {"/abs/x.c", "/abs/x.c"},
        {"/abs/dir/", "/abs/dir"},
        {"D:/lib/x.c", "/proj/D:/lib/x.c"}, // no drive letters on this system
        {"a\\b.c", "/proj/a\\b.c"},         // a backslash is part of the name
        {"", ""},
    };
    for (const Resolve& r : resolves)
        EXPECT_EQ(std::string(project::_resolve(r.path, app_memory::pool_resource())), r.resolved)
            << r.path;
    // Normalizing strips at most one trailing slash, so "/x//" becomes "/x/", and it leaves a lone
    // "/" alone because stripping that would lose the root.
    EXPECT_EQ(norm("a\\b\\"), "a\\b\\");
    EXPECT_EQ(norm("/"), "/");
    EXPECT_EQ(norm("/x//"), "/x/");
}

TEST(ProjectFormat, PathAndNumbersSplitFromTheEnd) {
    struct Case {
        const char* text;
        const char* path;
        int64_t line, column;
    };
    // The last two words are taken as line and column, which is what lets "my file.c 3 4" keep the
    // blank in its name. A word that is no number counts as 0, as "x" does in "a.c x 5". With
    // fewer than two words after the path nothing is split off: "a.c 5" is a path as a whole. " 0
    // 0" yields an empty path, the form a nameless buffer takes in the file. Hex, signs and digit
    // separators are accepted.
    const Case cases[] = {
        {"src/main.c 41 0", "src/main.c", 41, 0},
        {"my file.c 3 4", "my file.c", 3, 4},
        {" 0 0", "", 0, 0},
        {"a.c x 5", "a.c", 0, 5},
        {"a.c 0x10 -2", "a.c", 16, -2},
        {"a.c 1_000 +7", "a.c", 1000, 7},
        {"a.c 5", "a.c 5", 0, 0},
        {"a.c", "a.c", 0, 0},
    };
    for (const Case& c : cases) {
        project::Path_Numbers p = project::_split_path_numbers(c.text);
        EXPECT_EQ(p.path, c.path) << c.text;
        EXPECT_EQ(p.line, c.line) << c.text;
        EXPECT_EQ(p.column, c.column) << c.text;
    }
    // A utility buffer's name starts with a bracketed word that ends the text or is followed by a
    // blank. "[a]b" and "src/[x].c" are therefore ordinary file names and must not be pruned as
    // utility buffers.
    for (const char* yes : {"[grep]", "[grep] x", "[]"}) EXPECT_TRUE(project::_is_bracketed(yes));
    for (const char* no : {"[a]b", "[", "a[b]", "", "src/[x].c"})
        EXPECT_FALSE(project::_is_bracketed(no)) << no;
}

TEST(ProjectFormat, BreakpointLines) {
    struct Case {
        const char* text;
        bool ok;
        const char* path;
        int64_t line;
        const char* condition;
    };
    const Case cases[] = {
        {"my file.c 12 if x > 1", true, "my file.c", 12, "x > 1"},
        {"src/a.c 40", true, "src/a.c", 40, ""},
        {"  src/a.c   40  ", true, "src/a.c", 40, ""},
        {"a.c notanumber", true, "a.c", 0, ""},
        {"a.c zz if x > 1", true, "a.c", 0, ""}, // a bad line drops the condition
        {"a.c 7 if   n == 2  ", true, "a.c", 7, "n == 2"},
        {"a.c", true, "a.c", 0, ""},
        {"a.c 3 if", true, "a.c 3", 0, ""}, // " if " needs a blank after it
        // The first " if " starts the condition: such a path does not survive a save and load.
        {"dir if x/a.c 3", true, "dir if x/a.c 3", 0, ""},
        {"my if/a.c 5 if y", true, "my if/a.c", 5, "y"},
        {"", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        project::Bp_Line bp = project::_parse_bp(c.text);
        EXPECT_EQ(bp.ok, c.ok) << c.text;
        EXPECT_EQ(bp.path, c.path) << c.text;
        EXPECT_EQ(bp.line, c.line) << c.text;
        EXPECT_EQ(bp.condition, c.condition) << c.text;
    }
}

TEST(ProjectFormat, FoldLines) {
    struct Case {
        const char* text;
        bool ok;
        const char* path;
        int64_t start, end;
        uint8_t kind;
    };
    // The kind is an optional last word: 0 is bracket, 1 comment, 2 manual. An unknown word such
    // as "weird" falls back to bracket instead of refusing the line. The range is strict, though:
    // both numbers must parse, the end must lie past the start (10 10 is refused), and a path must
    // remain, so "10 20" alone is refused too.
    const Case cases[] = {
        {"src/a.c 10 20", true, "src/a.c", 10, 20, 0},
        {"src/a.c 10 20 manual", true, "src/a.c", 10, 20, 2},
        {"src/a.c 10 20 comment", true, "src/a.c", 10, 20, 1},
        {"src/a.c 10 20 bracket", true, "src/a.c", 10, 20, 0},
        {"src/a.c 10 20 weird", true, "src/a.c", 10, 20, 0},
        {"my file.c 1 2 manual", true, "my file.c", 1, 2, 2},
        {"a.c 20 10 manual", false, "", 0, 0, 0},
        {"a.c 10 10", false, "", 0, 0, 0},
        {"10 20", false, "", 0, 0, 0},
        {"a.c x 20", false, "", 0, 0, 0},
        {"a.c 1 x manual", false, "", 0, 0, 0},
        {"manual", false, "", 0, 0, 0},
        {"", false, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        project::Fold_Line f = project::_parse_fold(c.text);
        EXPECT_EQ(f.ok, c.ok) << c.text;
        // For a refused line only the ok flag is checked; the zeros in the table are no promise
        // about the other fields.
        if (!c.ok) continue;
        EXPECT_EQ(f.path, c.path) << c.text;
        EXPECT_EQ(f.start, c.start) << c.text;
        EXPECT_EQ(f.end, c.end) << c.text;
        EXPECT_EQ(f.kind, c.kind) << c.text;
    }
}

namespace {

// The first buffer of a group lives in the node's own path and the others in its buffers list, so
// the active index is shifted by one: 0 means path, and 2 means buffers[1].
project::Node_Record leaf(std::string path, bool focused = false,
                          std::vector<std::string> more = {}, int64_t active = 0) {
    project::Node_Record n;
    n.path = std::move(path);
    n.focused = focused;
    for (std::string& m : more) n.buffers.push_back({m, 0, 0});
    n.active = active;
    return n;
}
// Nodes form a flat list in preorder: a split is followed by its first child with all its
// descendants, then by its second. A split record therefore needs no links to its children.
project::Node_Record split() {
    project::Node_Record n;
    n.is_split = true;
    return n;
}
// A tab as text: "S" for a split, a leaf's entries joined by ",", "*" after the focused leaf and
// "^" after its active entry.
std::string describe(const project::Tab_Record& tab) {
    std::string out;
    for (const project::Node_Record& n : tab.nodes) {
        if (!out.empty()) out += ' ';
        if (n.is_split) {
            out += 'S';
            continue;
        }
        out += n.path;
        // The mark for the active entry is written only for a group of several buffers, since a
        // single buffer can't be anything but active. That keeps expectations such as "a.c*"
        // short.
        if (n.active == 0 && !n.buffers.empty()) out += '^';
        for (size_t i = 0; i < n.buffers.size(); ++i) {
            out += ',' + n.buffers[i].path;
            // The list index i is entry i + 1 of the group, because entry 0 is the node's own
            // path.
            if (n.active == static_cast<int64_t>(i + 1)) out += '^';
        }
        if (n.focused) out += '*';
    }
    return out;
}

} // namespace

TEST(ProjectPrune, UtilityBuffersAreDroppedAndTheActiveTabFollows) {
    using Tabs = std::vector<project::Tab_Record>;
    struct Case {
        const char* name;
        Tabs tabs;
        int64_t active;
        std::vector<std::string> expect;
        int64_t expect_active;
    };
    std::vector<Case> cases;
    // Here the leaf's own path is the utility buffer, so the next buffer has to move up into its
    // place, and the active index drops from 1 to 0.
    cases.push_back({"grep and a file, the file active",
                     Tabs{{{leaf("[grep]", true, {"a.c"}, 1)}}},
                     0,
                     {"a.c*"},
                     0});
    // Entry 2 was active and is removed. The choice falls back to the first entry, a.c, not to the
    // neighbour b.c.
    cases.push_back({"the active buffer removed",
                     Tabs{{{leaf("a.c", true, {"b.c", "[grep]"}, 2)}}},
                     0,
                     {"a.c^,b.c*"},
                     0});
    // The active index counts tabs, so dropping tab 0 shifts it from 2 to 1 and it still names
    // b.c.
    cases.push_back({"a tab before the active one disappears",
                     Tabs{{{leaf("[grep]", true)}}, {{leaf("a.c", true)}}, {{leaf("b.c", true)}}},
                     2,
                     {"a.c*", "b.c*"},
                     1});
    cases.push_back({"the active tab disappears",
                     Tabs{{{leaf("a.c", true)}}, {{leaf("[find] x", true)}}},
                     1,
                     {"a.c*"},
                     0});
    // The outer split loses its first child and is replaced by its second, the inner split. The
    // focused leaf went with the removed side, so the focus goes to the first leaf left, b.c.
    cases.push_back({"a split with one side left becomes that side; the focus moves on",
                     Tabs{{{split(), leaf("[grep]", true), split(), leaf("b.c"), leaf("c.c")}}},
                     0,
                     {"S b.c* c.c"},
                     0});
    cases.push_back({"no focus in the file: none is made up",
                     Tabs{{{split(), leaf("a.c"), leaf("b.c")}}},
                     0,
                     {"S a.c b.c"},
                     0});
    // A split promises two children but the list ends after one, as in a file cut short. The split
    // collapses into the child that is there.
    cases.push_back({"a truncated tree loses only the missing child",
                     Tabs{{{split(), leaf("a.c", true)}}},
                     0,
                     {"a.c*"},
                     0});
    // Pruning must not leave an empty list of tabs. One tab with a nameless focused leaf takes its
    // place, which describe shows as a bare "*".
    cases.push_back(
        {"nothing left: one empty focused pane", Tabs{{{leaf("[grep]", true)}}}, 0, {"*"}, 0});
    cases.push_back(
        {"an active index past the end is clamped", Tabs{{{leaf("a.c", true)}}}, 5, {"a.c*"}, 0});
    for (Case& c : cases) {
        int64_t active = c.active;
        // Both arguments are changed in place: the tabs lose nodes and the index is adjusted to
        // match. Hence the loop takes its cases by non-const reference and copies the index first.
        project::_prune_virtual_leaves(c.tabs, active);
        std::vector<std::string> got;
        for (const project::Tab_Record& t : c.tabs) got.push_back(describe(t));
        EXPECT_EQ(got, c.expect) << c.name;
        EXPECT_EQ(active, c.expect_active) << c.name;
    }
}

// Builds a workspace that touches most kinds of record, checks the exact text saved, loads it
// again and saves once more. The second save shows which details are meant to change over a round
// trip: the utility buffer goes and a cursor hidden in a fold moves.
TEST_F(Project_Test, ASessionRoundTrips) {
    write("a.c", six_lines);
    write("b.c", six_lines);
    write("h/util.h", six_lines);
    write("c.c", six_lines);
    project::set_loaded(dir.path);

    editor::Editor* left = focused();
    project_test::load_into(left, (dir / "a.c").c_str());
    buffer::cursor_set(left->cursor, left->rope, 2, 1, true);
    editor::Editor* right = panetree::split(panetree::Pane_Kind::VSplit, 0.3);
    ASSERT_NE(right, nullptr);
    project_test::load_into(right, (dir / "b.c").c_str());
    buffer::cursor_set(right->cursor, right->rope, 1, 0, true);
    // The split has just moved the focus to the new pane, so this is the group holding b.c. It
    // must be taken before focus_editor(left) below moves the focus away.
    panetree::Pane* group = tab().focus;
    for (const char* extra : {"h/util.h", "[grep]"}) {
        editor::Editor* e = editor::editor_create();
        group->editors[static_cast<size_t>(group->count++)] = e;
        // A bracketed name has no file behind it, so that buffer gets its name and an empty text
        // directly instead of being loaded from disk.
        if (extra[0] == '[')
            editor::editor_set_content(e, "", extra);
        else
            project_test::load_into(e, (dir / extra).c_str());
    }
    // Entry 1 is h/util.h, which save marks with buf-active. Its group is not the focused one, so
    // the file has to record the active buffer and the focus separately.
    group->active = 1;
    panetree::focus_editor(left);

    editor::Editor* third = panetree::tab_new();
    ASSERT_NE(third, nullptr);
    project_test::load_into(third, (dir / "c.c").c_str());
    // A cursor moved into a closed fold opens it: the cursor goes first.
    buffer::cursor_set(third->cursor, third->rope, 2, 3, true);
    buffer::folds_close(&third->folds, 1, 3, buffer::Fold_Kind::Manual);
    // Opening the third editor's tab made it the active one; setting the index back gives
    // "active_tab 0" in the file.
    t().active_tab = 0;

    debug::set_breakpoint_condition(nullptr, dir / "a.c", 3, "x > 1");
    debug::toggle_breakpoint(dir / "b.c", 1);
    debug::toggle_breakpoint_enabled(dir / "b.c", 1);
    debug::Breakpoint oneshot;
    oneshot.line = 5;
    oneshot.oneshot = true;
    debug::_bp_insert(*debug::_bp_get_or_create(dir / "b.c"), 1, oneshot);
    debug::add_watch(nullptr, "count");
    // An empty expression yields no watch line: the file below holds "watch count" alone.
    debug::add_watch(nullptr, "");
    marks::set_mark('a', dir / "a.c", 4, 2);
    marks::set_mark('c', "/outside/x.c", 0, 0);
    flutter_cfg::run_device_set("emulator-1");
    // This mode produces no flutter_exceptions line in the expected text, unlike the device set
    // just before it.
    flutter_cfg::run_exception_mode_set("unhandled");
    run_cfg::run_cmd_set("make run");
    run_cfg::set_run_type(run_cfg::Run_Type::Dart);

    ASSERT_TRUE(project::save());
    // The expected text is kept in two parts so that the "[grep]" line can stand between them for
    // the first save and be left out for the second. Paths under the root are written relative to
    // it, while /outside/x.c stays absolute.
    const std::string layout = "version 2\n"
                               "active_tab 0\n"
                               "\n"
                               "tab\n"
                               "split v 0.300\n"
                               "leaf-focused a.c 2 1\n"
                               "leaf b.c 1 0\n"
                               "buf-active h/util.h 0 0\n";
    const std::string rest = "\n"
                             "tab\n"
                             "leaf-focused c.c 2 3\n"
                             "\n"
                             "bp a.c 3 if x > 1\n"
                             "bp b.c 1\n"
                             "watch count\n"
                             "mark a a.c 4 2\n"
                             "mark c /outside/x.c 0 0\n"
                             "fold c.c 1 3 manual\n"
                             "flutter_device emulator-1\n"
                             "run_cmd make run\n"
                             "run_type dart\n";
    // Save writes the utility buffer like any other; it is dropped on the way back in, when load
    // prunes the tabs.
    EXPECT_EQ(testsupport::read_text(prj()), layout + "buf [grep] 0 0\n" + rest);

    // Reloading the same root saves nothing first and rebuilds the workspace from the file.
    project::Result r = project::load(dir.path);
    ASSERT_TRUE(r.ok) << r.error;
    // Must be back at zero once load returns, or the project would still count as being loaded.
    EXPECT_EQ(project::loading, 0);
    ASSERT_EQ(t().tab_count, 2);
    EXPECT_EQ(t().active_tab, 0);
    panetree::Pane* root = t().tabs[0].root;
    ASSERT_EQ(root->kind, panetree::Pane_Kind::VSplit);
    EXPECT_DOUBLE_EQ(root->ratio, 0.3);
    EXPECT_EQ(group_paths(root->first), (std::vector<std::string>{dir / "a.c"}));
    EXPECT_EQ(t().tabs[0].focus, root->first);
    EXPECT_EQ(focused(), root->first->editors[0]);
    EXPECT_EQ(root->first->editors[0]->cursor->line, 2);
    EXPECT_EQ(root->first->editors[0]->cursor->col, 1);
    EXPECT_EQ(group_paths(root->second), (std::vector<std::string>{dir / "b.c", dir / "h/util.h"}));
    EXPECT_EQ(root->second->active, 1);
    EXPECT_EQ(root->second->editors[0]->cursor->line, 1);
    panetree::Pane* other = t().tabs[1].root;
    ASSERT_EQ(other->kind, panetree::Pane_Kind::Leaf);
    editor::Editor* c = other->editors[0];
    EXPECT_EQ(editor::editor_path(c), dir / "c.c");
    ASSERT_EQ(c->folds.folds.size(), 1u);
    EXPECT_EQ(c->folds.folds[0].start, 1);
    EXPECT_EQ(c->folds.folds[0].end, 3);
    EXPECT_EQ(c->folds.folds[0].kind, buffer::Fold_Kind::Manual);
    EXPECT_EQ(c->cursor->line, 1) << "a cursor inside a closed fold moves to its head";

    const debug::Breakpoint_List* a_bps = debug::breakpoints_find(dir / "a.c");
    ASSERT_NE(a_bps, nullptr);
    ASSERT_EQ(a_bps->size(), 1u);
    EXPECT_EQ((*a_bps)[0].line, 3);
    EXPECT_EQ((*a_bps)[0].condition, "x > 1");
    const debug::Breakpoint_List* b_bps = debug::breakpoints_find(dir / "b.c");
    ASSERT_NE(b_bps, nullptr);
    ASSERT_EQ(b_bps->size(), 1u) << "a one-shot breakpoint is never written";
    // A bp line has no field for the enabled state, so the flag can't survive the trip.
    EXPECT_TRUE((*b_bps)[0].enabled) << "a disabled breakpoint comes back enabled";
    ASSERT_EQ(debug::watches().size(), 1u);
    EXPECT_EQ(debug::watches()[0].expression, "count");
    EXPECT_TRUE(marks::table()[0].is_set);
    EXPECT_EQ(std::string(marks::table()[0].path), dir / "a.c");
    EXPECT_EQ(marks::table()[0].line, 4);
    // Marks are indexed by letter, 'a' at 0, so 'c' is slot 2. The path lies outside the root and
    // comes back unchanged.
    EXPECT_EQ(marks::table()[2].path, "/outside/x.c");
    EXPECT_EQ(run_cfg::run_cmd(), "make run");
    EXPECT_EQ(run_cfg::run_type(), run_cfg::Run_Type::Dart);
    EXPECT_EQ(flutter_cfg::run_device(), "emulator-1");

    // The utility buffer is gone and the cursor sits on the fold's head; the rest is as before.
    ASSERT_TRUE(project::save());
    std::string again = rest;
    // Only the cursor line differs from the first save: "c.c 2 3" becomes "c.c 1 3", with the
    // column kept.
    again.replace(again.find("c.c 2 3"), 7, "c.c 1 3");
    EXPECT_EQ(testsupport::read_text(prj()), layout + again);
}

// Each odd line tests one tolerance. CRLF endings and a missing version line are accepted. A leaf
// before the first tab and a buf right after a split have no place to go and are skipped. "split
// V" works in upper case, and the unknown direction in "split x" gives a horizontal split with the
// ratio 0.5. "leaf  0 0", with two blanks, is a nameless buffer that still fills its place in the
// tree.
TEST_F(Project_Test, AHandWrittenFileIsReadForgivingly) {
    write("a.c", six_lines);
    write("b.c", six_lines);
    write(".editor.prj", "# a comment\r\n"
                         "leaf ignored.c 0 0\r\n"
                         "tab\r\n"
                         "split V 0.25\r\n"
                         "buf misplaced.c 0 0\r\n"
                         "leaf a.c 1 0\r\n"
                         "split x\r\n"
                         "leaf  0 0\r\n"
                         "leaf b.c 9 9\r\n"
                         "flutter_device pixel\r\n"
                         "fold a.c 1 4\r\n"
                         "fold a.c 0 1 comment\r\n"
                         "fold a.c 40 50 manual\r\n"
                         "mark 1 a.c 0 0\r\n"
                         "mark b  a.c 2 1\r\n"
                         "unknown line\r\n");
    project::Result r = project::load(dir.path);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(t().tab_count, 1);
    panetree::Pane* root = tab().root;
    ASSERT_EQ(root->kind, panetree::Pane_Kind::VSplit);
    EXPECT_DOUBLE_EQ(root->ratio, 0.25);
    EXPECT_EQ(group_paths(root->first), (std::vector<std::string>{dir / "a.c"}));
    panetree::Pane* inner = root->second;
    ASSERT_EQ(inner->kind, panetree::Pane_Kind::HSplit);
    EXPECT_DOUBLE_EQ(inner->ratio, 0.5);
    EXPECT_EQ(group_paths(inner->first), (std::vector<std::string>{""}));
    EXPECT_EQ(group_paths(inner->second), (std::vector<std::string>{dir / "b.c"}));
    EXPECT_EQ(tab().focus, inner->second) << "without leaf-focused the last pane keeps the focus";
    // There is no run_type line; a flutter_device line is enough to make the run type Flutter.
    EXPECT_EQ(run_cfg::run_type(), run_cfg::Run_Type::Flutter);
    editor::Editor* a = root->first->editors[0];
    // Three fold lines were given, but 40 to 50 lies beyond the six lines of a.c and is dropped.
    // The remaining two are ordered by start, not by their order in the file, so the comment fold
    // from 0 comes first.
    ASSERT_EQ(a->folds.folds.size(), 2u);
    EXPECT_EQ(a->folds.folds[0].start, 0);
    EXPECT_EQ(a->folds.folds[0].kind, buffer::Fold_Kind::Comment);
    EXPECT_EQ(a->folds.folds[1].start, 1);
    EXPECT_EQ(a->folds.folds[1].end, 4);
    EXPECT_EQ(a->folds.folds[1].kind, buffer::Fold_Kind::Bracket);
    EXPECT_EQ(a->cursor->line, 0) << "to the head of the outermost closed fold";
    // A mark's name must be a letter: "mark 1" sets nothing, and slot 0, belonging to 'a', stays
    // free. "mark b" is read despite the extra blank before its path.
    EXPECT_FALSE(marks::table()[1 - 1].is_set);
    EXPECT_TRUE(marks::table()[1].is_set);
    EXPECT_EQ(marks::table()[1].line, 2);
}

TEST_F(Project_Test, AGroupHoldsAtMostEightBuffers) {
    std::string text = "version 2\ntab\nleaf-focused f0.c 0 0\n";
    for (int i = 1; i <= 9; ++i) {
        write("f" + std::to_string(i) + ".c", "x\n");
        text += "buf f" + std::to_string(i) + ".c 0 0\n";
    }
    write("f0.c", "x\n");
    write(".editor.prj", text);
    ASSERT_TRUE(project::load(dir.path).ok);
    EXPECT_EQ(tab().root->count, 8);
    EXPECT_EQ(editor::editor_path(tab().root->editors[7]), dir / "f7.c");
}

// A refusal has to come before anything is torn down: after each failed load the same editor, its
// path and the run command must still be there, and no project may count as loaded.
TEST_F(Project_Test, RefusedLoadsChangeNothing) {
    testsupport::Log_Capture log;
    write("a.c", "x\n");
    editor::Editor* e = focused();
    project_test::load_into(e, (dir / "a.c").c_str());
    run_cfg::run_cmd_set("kept");
    struct Case {
        const char* name;
        const char* file; // nullptr: no file
        mode_t mode;
        bool debugging;
        const char* error;
    };
    // Blank lines and comments before "version 3" don't hide it, as the first meaningful line
    // decides, and 0x10 is read as 16. A file others or the group may write is refused because it
    // can carry commands to run. Its error is the same as for a missing file; the reason goes to
    // the log.
    const Case cases[] = {
        {"missing", nullptr, 0600, false, "cannot read project file"},
        {"version 3", "\n# c\nversion 3\ntab\nleaf a.c 0 0\n", 0600, false,
         "project file is from a newer editor version"},
        {"version 0x10", "version 0x10\n", 0600, false,
         "project file is from a newer editor version"},
        {"writable by others", "version 2\nrun_cmd rm -rf ~\n", 0606, false,
         "cannot read project file"},
        {"writable by the group", "version 2\nrun_cmd rm -rf ~\n", 0620, false,
         "cannot read project file"},
        {"a debug session runs", "version 2\n", 0600, true, "end the debug session first"},
    };
    int dummy = 0;
    for (const Case& c : cases) {
        ::unlink(prj().c_str());
        if (c.file) {
            write(".editor.prj", c.file);
            ::chmod(prj().c_str(), c.mode);
        }
        // The address of an int gives a non-null session. Load must refuse on the pointer alone,
        // before using what it points to. It is cleared right after the call so that nothing later
        // takes it for a real client.
        debug::session = c.debugging ? reinterpret_cast<debug::Client*>(&dummy) : nullptr;
        project::Result r = project::load(dir.path);
        debug::session = nullptr;
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_FALSE(project::loaded) << c.name;
        EXPECT_EQ(focused(), e) << c.name;
        EXPECT_EQ(editor::editor_path(e), dir / "a.c") << c.name;
        EXPECT_EQ(run_cfg::run_cmd(), "kept") << c.name;
    }
    EXPECT_NE(log.text().find("skipping " + prj() + ": not owned by this user"), std::string::npos)
        << log.text();
    // A later version line is not the first line: the file loads.
    write(".editor.prj", "active_tab 0\nversion 3\n");
    EXPECT_TRUE(project::load(dir.path).ok);
}

// A save that runs out of room must report failure and leave the previous file whole, not
// truncated or half written.
TEST_F(Project_Test, AFailedWriteKeepsTheOldFile) {
    project::set_loaded(dir.path);
    const std::string old = "version 2\nrun_type native\n";
    write(".editor.prj", old);
    // Enough commands to outgrow a file-size limit the old file fits in.
    run_cfg::run_cmd_set(std::string(200, 'r'));
    // With the limit at 64, the old text of 26 bytes fits, while the run_cmd line alone takes 209.
    std::optional<bool> saved = testsupport::run_with_full_disk([] { return project::save(); }, 64);
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(*saved);
    EXPECT_EQ(testsupport::read_text(prj()), old);
    // The same save succeeds without the limit, so the failure above came from the limit and did
    // not disturb the state in memory.
    EXPECT_TRUE(project::save());
    EXPECT_NE(testsupport::read_text(prj()), old);
}

// Without a root there is nowhere to write, and without a tree nothing to describe. In both cases
// save returns false and creates no file, so an existing session could not be replaced by an empty
// one. Recreating the tree is enough to make it work again.
TEST_F(Project_Test, SaveNeedsALoadedProjectAndATree) {
    EXPECT_FALSE(project::save());
    EXPECT_FALSE(platform::fs::exists(prj()));
    project::set_loaded(dir.path);
    panetree::destroy();
    EXPECT_FALSE(project::save());
    EXPECT_FALSE(platform::fs::exists(prj()));
    panetree::create();
    EXPECT_TRUE(project::save());
}

TEST_F(Project_Test, LoadingAnotherRootSavesTheLoadedOneFirst) {
    testsupport::Temp_Dir other;
    // The second root gets a session file of its own, made private to its owner, since load
    // refuses one that the group or others may write.
    testsupport::write_text(other / ".editor.prj", "version 2\n");
    ::chmod((other / ".editor.prj").c_str(), 0600);
    project::set_loaded(dir.path);
    // This command is never saved explicitly. It can reach the first root's file only if load
    // saves that project before it switches roots and clears the settings.
    run_cfg::run_cmd_set("first");
    ASSERT_TRUE(project::load(other.path).ok);
    EXPECT_EQ(std::string(project::root), other.path);
    EXPECT_NE(testsupport::read_text(prj()).find("run_cmd first\n"), std::string::npos);
    EXPECT_TRUE(run_cfg::run_cmd().empty()) << "the new project starts from its own file";
}

namespace {

// Whether any line of the text holds a control byte other than the tab.
bool has_control_line(const std::string& text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for being
        // below 0x20. The cast keeps UTF-8 text from being reported as control bytes.
        unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
    }
    return false;
}

// Looks at the start of the text and after each line feed. A plain search would also match a
// keyword in the middle of a value, which is harmless there.
bool has_line_starting(const std::string& text, const std::string& start) {
    return text.starts_with(start) || text.find("\n" + start) != std::string::npos;
}

} // namespace

// A value holding a line break or another control byte is never copied into the file, whichever
// keyword takes it: read back, what follows a line feed would be a line of its own.
TEST_F(Project_Test, NoValueCanStartALineOfItsOwn) {
    // Copied as is, this value would end its own line and make the rest a run_cmd line on the next
    // load.
    const std::string injected = "x\nrun_cmd touch pwned";
    struct Case {
        const char* keyword;
        std::function<void(Project_Test&)> set;
        std::string kept; // the line the value's record becomes, or "" when it is left out
    };
    // A value that can't be written usually takes its whole record with it. A leaf is the
    // exception: dropping it would leave its tab or split short of a pane, so it stays with an
    // empty path, as "leaf-focused  0 0".
    const Case cases[] = {
        {"leaf-focused",
         [&](Project_Test& t) { editor::editor_set_content(t.focused(), "a\n", t.dir / injected); },
         "leaf-focused  0 0\n"},
        {"buf",
         [&](Project_Test& t) {
             panetree::Pane* group = t.tab().focus;
             editor::Editor* e = editor::editor_create();
             group->editors[static_cast<size_t>(group->count++)] = e;
             editor::editor_set_content(e, "a\n", t.dir / injected);
         },
         ""},
        {"fold",
         [&](Project_Test& t) {
             editor::Editor* e = t.focused();
             editor::editor_set_content(e, "a\nb\nc\n", t.dir / ("f\r" + injected));
             buffer::folds_close(&e->folds, 0, 1, buffer::Fold_Kind::Manual);
         },
         ""},
        {"bp path",
         [&](Project_Test& t) { debug::toggle_breakpoint(t.dir / ("b\r" + injected), 1); }, ""},
        {"bp condition",
         [&](Project_Test& t) {
             debug::set_breakpoint_condition(nullptr, t.dir / "b.c", 1, "x > 1\n" + injected);
         },
         ""},
        {"watch", [&](Project_Test&) { debug::add_watch(nullptr, "count\n" + injected); }, ""},
        {"mark",
         [&](Project_Test& t) {
             // The literal is split because a hex escape takes in all hex digits that follow:
             // "\x1bc" would be read as one escape instead of the byte 0x1b and the letter c.
             marks::set_mark('a',
                             t.dir / ("m\x1b"
                                      "c"),
                             1, 1);
         },
         ""},
        {"flutter_device", [&](Project_Test&) { flutter_cfg::run_device_set("emu\n" + injected); },
         ""},
        {"flutter_flavor",
         [&](Project_Test&) {
             flutter_cfg::run_flavor_set("dev\x01"
                                         "x");
         },
         ""},
        {"flutter_exceptions",
         [&](Project_Test&) { flutter_cfg::run_exception_mode_set("all\x7f"); }, ""},
        {"run_cmd", [&](Project_Test&) { run_cfg::run_cmd_set("make\rrun_cmd touch pwned"); }, ""},
        {"dbg_cmd", [&](Project_Test&) { run_cfg::dbg_cmd_set("./app\n" + injected); }, ""},
        {"build_cmd", [&](Project_Test&) { run_cfg::build_cmd_set("make\x1b[2J"); }, ""},
    };
    for (const Case& c : cases) {
        // Settings are global, so each case starts from a reset workspace and cleared run
        // settings. The case's own value is then the only bad one, and no record left by an
        // earlier case can satisfy or spoil the checks.
        reset();
        flutter_cfg::run_device_set("");
        flutter_cfg::run_flavor_set("");
        flutter_cfg::run_exception_mode_set("unhandled");
        run_cfg::run_cmd_set("");
        run_cfg::dbg_cmd_set("");
        run_cfg::build_cmd_set("");
        editor::editor_set_content(focused(), "", "");
        project::set_loaded(dir.path);
        // A new capture for each case, so a message logged for an earlier keyword can't count for
        // this one.
        testsupport::Log_Capture log;
        c.set(*this);
        ASSERT_TRUE(project::save()) << c.keyword;
        const std::string text = testsupport::read_text(prj());
        EXPECT_FALSE(has_control_line(text)) << c.keyword << "\n" << text;
        EXPECT_FALSE(has_line_starting(text, "run_cmd touch")) << c.keyword << "\n" << text;
        // "bp path" and "bp condition" are told apart only in failure messages; the file and the
        // log use the first word, "bp". Without a blank, find gives npos and substr keeps the
        // whole name.
        const std::string keyword =
            std::string(c.keyword).substr(0, std::string(c.keyword).find(' '));
        if (c.kept.empty())
            EXPECT_FALSE(has_line_starting(text, keyword + " ")) << c.keyword << "\n" << text;
        else
            EXPECT_TRUE(has_line_starting(text, c.kept)) << c.keyword << "\n" << text;
        // The last record is still there, so leaving a value out did not cut the rest of the file
        // short.
        EXPECT_TRUE(text.ends_with("run_type native\n")) << c.keyword << "\n" << text;
        EXPECT_NE(log.text().find("session file: a " + keyword + " value left out"),
                  std::string::npos)
            << c.keyword << "\n"
            << log.text();
        // Reads the file back as the final proof: it loads, and the run command is still empty, so
        // no part of the bad value turned into a command.
        ASSERT_TRUE(project::load(dir.path).ok) << c.keyword;
        EXPECT_EQ(run_cfg::run_cmd(), "") << c.keyword;
    }
    // The mode is global and outlives the loop, so it is put back for the tests that follow.
    flutter_cfg::run_exception_mode_set("unhandled");
}

// A line that holds a control byte was not written by the editor: whatever its keyword, it is
// ignored, and the clean lines around it are read.
TEST_F(Project_Test, ALineHoldingAControlByteIsIgnored) {
    write("b.c", "b\n");
    // A file with exactly this name exists, so a missing file can't be why the leaf and buf lines
    // naming it leave no buffer behind.
    write(std::string("a\x01.c"), "a\n");
    // Starts empty, so that the empty mode expected after the load shows that the
    // flutter_exceptions line set nothing.
    flutter_cfg::run_exception_mode_set("");
    testsupport::Log_Capture log;
    write(".editor.prj", "version 2\n"
                         "tab\n"
                         "split v 0.5\x01\n"
                         "leaf-focused a\x01.c 0 0\n"
                         "leaf b.c 0 0\n"
                         "buf a\x01.c 0 0\n"
                         "bp b.c\x02 3\n"
                         "bp b.c 1 if x\x1b[2J\n"
                         "watch count\x7f\n"
                         "mark a b\x01.c 1 1\n"
                         "fold b\x03.c 0 1\n"
                         "flutter_device d\x04\n"
                         "flutter_flavor f\x05\n"
                         "flutter_exceptions all\x06\n"
                         "run_cmd make\rrun\n"
                         "dbg_cmd ./a\x1b"
                         "b\n"
                         "build_cmd make\x0b"
                         "all\n"
                         "run_type dart\n");
    project::Result r = project::load(dir.path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(run_cfg::run_type(), run_cfg::Run_Type::Dart) << "a clean line is read";
    EXPECT_EQ(tab().root->kind, panetree::Pane_Kind::Leaf) << "the split line was ignored";
    // The focused leaf and the extra buffer were on ignored lines too, which leaves b.c as the
    // only pane and the only buffer of its group.
    EXPECT_EQ(group_paths(tab().root), (std::vector<std::string>{dir / "b.c"}));
    EXPECT_TRUE(debug::breakpoint_paths(app_memory::pool_resource()).empty());
    EXPECT_TRUE(debug::watches().empty());
    EXPECT_FALSE(marks::table()[0].is_set);
    EXPECT_TRUE(tab().root->editors[0]->folds.folds.empty());
    EXPECT_EQ(flutter_cfg::run_device(), "");
    EXPECT_EQ(flutter_cfg::run_flavor(), "");
    EXPECT_EQ(flutter_cfg::run_exception_mode(), "");
    EXPECT_EQ(run_cfg::run_cmd(), "");
    EXPECT_EQ(run_cfg::dbg_cmd(), "");
    EXPECT_EQ(run_cfg::build_cmd(), "");
    // Of the 18 lines, version, tab, "leaf b.c" and run_type are clean. The other 14 are each
    // reported once.
    EXPECT_EQ(log.count("session file: a line holding a control byte is ignored"), 14u)
        << log.text();
}
