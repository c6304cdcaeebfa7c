/*
 * Checks the results lists and the command card against text written out in full, using real
 * editors, the breakpoint store and the marks table. Several tests then load the text into an
 * editor and run the pane's own line parsers over it, which ties the row format to what Return can
 * read. The fixture owns the editors made through it and clears the breakpoints and marks after
 * each test, since both stores are global and would otherwise leak into the next one.
 */
#include "core/results/results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/debug/breakpoints.h"
#include "core/editor/editor.h"
#include "core/editor/pickers.h"
#include "core/marks/marks.h"
#include "core/panetree/tree_test_support.h"

namespace {

using editor::Action;

// Built separately from the constant under test, so a mistake in that constant can't hide in the
// expected text.
std::string rule() {
    std::string r;
    for (int i = 0; i < 60; ++i) r += "\xE2\x94\x80";
    return r + "\n";
}

struct Results : panetree_test::Tree_Test {
    // The editors that buffer() created. TearDown destroys them, so a test must not do so itself.
    std::vector<editor::Editor*> made;

    // The fixture's own editors and the global stores are cleaned up first, and the base class is
    // torn down last.
    void TearDown() override {
        for (editor::Editor* e : made) editor::editor_destroy(e);
        debug::breakpoints_clear_all();
        marks::clear_all();
        Tree_Test::TearDown();
    }
    // Path comes first here, while editor_set_content takes the text before the name. An empty
    // path makes an unnamed buffer.
    editor::Editor* buffer(std::string_view path, std::string_view text) {
        editor::Editor* e = editor::editor_create();
        editor::editor_set_content(e, text, path);
        made.push_back(e);
        return e;
    }
    std::pmr::memory_resource* mem() { return std::pmr::get_default_resource(); }

    // The defaults describe a row that leads nowhere: no path and a line of -1, which no real row
    // can give.
    struct Jump {
        Action action = Action::None;
        std::string path;
        int64_t line = -1;
    };
    // What Return on each row of the text does in a results pane.
    std::vector<Jump> read_back(std::string_view text) {
        editor::Editor* pane = buffer("[list]", text);
        std::vector<Jump> out;
        // Stops at the number of line feeds, which leaves out the empty line after the last one.
        // The result index is thus the row number: 0 is the header, 1 the rule, 2 the first item.
        for (int64_t line = 0; line < buffer::rope_newlines(pane->rope); ++line) {
            buffer::cursor_set(pane->cursor, pane->rope, line, 0, true);
            // The same pane serves every row, so text from the row before must not be mistaken for
            // this one's.
            pane->action_text.clear();
            Jump j;
            j.action = editor::_parse_result_line(pane);
            // Path and line are read only after a jump was recognised; for other actions the
            // defaults stay.
            if (j.action == Action::GotoFile) {
                j.path = std::string(pane->action_text.view());
                // Counted from zero again: a row that prints ":2:" gives 1.
                j.line = pane->action_line;
            }
            out.push_back(j);
        }
        return out;
    }
};

TEST_F(Results, TheRuleLineIsSixtyBoxLines) {
    EXPECT_EQ(results::rule_line(), rule());
    EXPECT_EQ(results::rule_line().size(), 181u);
}

TEST_F(Results, MatchHeadersSayMatchForOneAndMatchesOtherwise) {
    // 11 is there because it ends in a one and still takes the plural.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "Grep: \"x\"  (0 matches)\n"},
        {1, "Grep: \"x\"  (1 match)\n"},
        {2, "Grep: \"x\"  (2 matches)\n"},
        {11, "Grep: \"x\"  (11 matches)\n"},
    };
    for (auto [n, want] : cases) EXPECT_EQ(results::match_header("Grep", "x", n, mem()), want);
}

// "foo(foo);" holds the pattern twice but gives one row, and "food" shows that part of a word is
// enough. That makes three rows and, with header and rule, five lines to read back.
TEST_F(Results, SearchListsEveryLineHoldingThePatternOnceAndReadsBack) {
    editor::Editor* a = buffer("src/a.c", "int foo;\nfoo(foo);\nbar\n");
    editor::Editor* unnamed = buffer("", "nothing\nfood\n");
    editor::Editor* list[] = {a, unnamed};
    std::pmr::string text = results::build_search(list, "foo", mem());
    EXPECT_EQ(std::string(text), "Search: \"foo\"  (3 matches)\n" + rule() +
                                     "src/a.c:1:  int foo;\n"
                                     "src/a.c:2:  foo(foo);\n"
                                     "  [No Name]:2:  food\n");
    std::vector<Jump> jumps = read_back(text);
    ASSERT_EQ(jumps.size(), 5u);
    EXPECT_EQ(jumps[0].action, Action::None); // header
    EXPECT_EQ(jumps[1].action, Action::None); // rule
    EXPECT_EQ(jumps[2].path, "src/a.c");
    EXPECT_EQ(jumps[2].line, 0);
    EXPECT_EQ(jumps[3].path, "src/a.c");
    EXPECT_EQ(jumps[3].line, 1);
    EXPECT_EQ(jumps[4].action, Action::None); // the unnamed buffer's row
}

// The same buffer is searched twice: once for a word it lacks, where even the header must be
// missing, and once for a word it has.
TEST_F(Results, SearchWithoutAMatchGivesNothing) {
    editor::Editor* a = buffer("a.txt", "one\ntwo\n");
    editor::Editor* list[] = {a};
    EXPECT_EQ(results::build_search(list, "three", mem()), "");
    // The empty line after the last line feed is tested too, but matches no pattern.
    EXPECT_EQ(std::string(results::build_search(list, "two", mem())),
              "Search: \"two\"  (1 match)\n" + rule() + "a.txt:2:  two\n");
}

TEST_F(Results, DiagnosticsHeaderCountsEachSeverityWithItsPlural) {
    struct Case {
        std::vector<int32_t> severities;
        const char* header;
    };
    // The second case has two errors, one warning, two infos and one hint, so each word meets its
    // singular or plural. The 0 in the third is an unknown severity and must not change any
    // number.
    const Case cases[] = {
        {{1}, "Diagnostics  (1 error, 0 warnings, 0 info, 0 hints)\n"},
        {{1, 1, 2, 3, 3, 4}, "Diagnostics  (2 errors, 1 warning, 2 info, 1 hint)\n"},
        {{2, 2, 4, 4, 0}, "Diagnostics  (0 errors, 2 warnings, 0 info, 2 hints)\n"},
    };
    for (const Case& c : cases) {
        // Each case gets a new editor and lists only that one, so the diagnostics of earlier cases
        // stay out of its counts.
        editor::Editor* e = buffer("m.c", "x\n");
        for (int32_t sev : c.severities) {
            editor::Diagnostic_Row d;
            d.severity = sev;
            std::snprintf(d.message.data(), d.message.size(), "s%d", sev);
            e->diagnostics.push_back(d);
        }
        editor::Editor* list[] = {e};
        std::pmr::string text = results::build_diagnostics(list, mem());
        // Compares the first line only, with its line feed; the rows have a test of their own.
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.header);
    }
}

TEST_F(Results, DiagnosticRowsArePositionsAndUnknownSeveritiesCountNowhere) {
    editor::Editor* e = buffer("src/m.c", "x\n");
    editor::Diagnostic_Row d;
    d.line = 4;
    d.col = 2;
    d.severity = 2;
    std::snprintf(d.message.data(), d.message.size(), "unused variable");
    e->diagnostics.push_back(d);
    d.severity = 0;
    d.line = 0;
    d.col = 0;
    std::snprintf(d.message.data(), d.message.size(), "odd");
    e->diagnostics.push_back(d);
    editor::Editor* unnamed = buffer("", "");
    d.severity = 1;
    std::snprintf(d.message.data(), d.message.size(), "bad");
    unnamed->diagnostics.push_back(d);
    editor::Editor* list[] = {e, unnamed};
    std::pmr::string text = results::build_diagnostics(list, mem());
    EXPECT_EQ(std::string(text), "Diagnostics  (1 error, 1 warning, 0 info, 0 hints)\n" + rule() +
                                     "src/m.c:5:3:  [W] unused variable\n"
                                     "src/m.c:1:1:  [?] odd\n"
                                     "  [No Name]:1:1:  [E] bad\n");
    std::vector<Jump> jumps = read_back(text);
    EXPECT_EQ(jumps[2].path, "src/m.c");
    EXPECT_EQ(jumps[2].line, 4);
    // Index 4 is the third item, whose two leading blanks keep it from being a jump.
    EXPECT_EQ(jumps[4].action, Action::None);
    // Only unknown severities: nothing to list.
    e->diagnostics.erase(e->diagnostics.begin());
    // What remains is the single row of severity 0, which counts nowhere, so the whole list has to
    // be empty.
    unnamed->diagnostics.clear();
    EXPECT_EQ(results::build_diagnostics(list, mem()), "");
}

TEST_F(Results, BreakpointRowsTakeTheSourceLineAndConditionWhenThereAreAny) {
    editor::Editor* open = buffer("/p/main.c", "int main() {\n\t  call();\n}\n");
    // Appends to the path's list, creating the list on first use. The line is counted from zero,
    // so 1 appears as ":2:" in the rows.
    auto add = [](std::string_view path, int64_t line, bool verified, std::string_view cond,
                  bool oneshot = false) {
        debug::Breakpoint bp;
        bp.line = line;
        bp.verified = verified;
        bp.condition = cond;
        bp.oneshot = oneshot;
        debug::Breakpoint_List* list = debug::_bp_get_or_create(path);
        debug::_bp_insert(*list, list->size(), bp);
    };
    add("/p/main.c", 1, true, "");        // source, no condition
    add("/p/main.c", 2, false, "x > 1");  // source and condition
    add("/p/main.c", 9, false, "");       // past the end: no source
    add("/p/main.c", 0, true, "", true);  // run-to-cursor: not listed
    add("/p/other.c", 4, true, "n == 0"); // not open: condition only
    editor::Editor* list[] = {open};
    std::pmr::string text = results::build_breakpoints(list, mem());
    std::string head = "Breakpoints  (4 total, 2 verified, 2 pending)\n" + rule();
    // Has to stop the test on failure, because the next step cuts the text at the length of this
    // head.
    ASSERT_EQ(std::string(text.substr(0, head.size())), head);
    std::string rows(text.substr(head.size()));
    // Files come in the store's own order.
    EXPECT_NE(rows.find("/p/main.c:2:  [\xE2\x9C\x93]  call();\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("/p/main.c:3:  [\xC2\xB7]  }  if x > 1\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("/p/main.c:10:  [\xC2\xB7]\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("/p/other.c:5:  [\xE2\x9C\x93]  if n == 0\n"), std::string::npos) << rows;
    // With the four rows found above, this count rules out a fifth for the one-shot breakpoint.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4);
    for (const Jump& j : read_back(text)) {
        if (j.action != Action::GotoFile) continue;
        EXPECT_TRUE(j.path == "/p/main.c" || j.path == "/p/other.c") << j.path;
    }
}

// The store does hold a list with an entry here, so the empty result comes from the total and not
// from a missing file. No editors are passed, which the builder must accept too.
TEST_F(Results, OnlyRunToCursorBreakpointsListNothing) {
    debug::Breakpoint bp;
    bp.oneshot = true;
    debug::Breakpoint_List* list = debug::_bp_get_or_create("/p/a.c");
    debug::_bp_insert(*list, 0, bp);
    EXPECT_EQ(results::build_breakpoints({}, mem()), "");
}

// 'q' is set before 'c' but must come second, as the order follows the letters. The opening check
// needs an empty table, which is why the fixture clears the marks after each test.
TEST_F(Results, MarksListTheSetLettersInOrder) {
    EXPECT_EQ(results::build_marks(mem()), "");
    marks::set_mark(U'q', "/w/b.txt", 9, 0);
    marks::set_mark(U'c', "/w/a.txt", 0, 4);
    std::pmr::string text = results::build_marks(mem());
    EXPECT_EQ(std::string(text),
              "Marks  (2 set)\n" + rule() + "/w/a.txt:1:5:  c\n/w/b.txt:10:1:  q\n");
    std::vector<Jump> jumps = read_back(text);
    EXPECT_EQ(jumps[2].path, "/w/a.txt");
    EXPECT_EQ(jumps[2].line, 0);
    EXPECT_EQ(jumps[3].path, "/w/b.txt");
    EXPECT_EQ(jumps[3].line, 9);
}

TEST_F(Results, TheCommandCardHoldsEveryCommandBehindTwoBlanks) {
    std::string_view card = results::quickref_card();
    // Size and line count pin the whole card: 75 commands and 11 separators make 86 lines. Any
    // change to the table changes at least one of these numbers or needs them checked again.
    EXPECT_EQ(card.size(), 3910u);
    EXPECT_EQ(std::count(card.begin(), card.end(), '\n'), 86);
    ASSERT_EQ(card.back(), '\n');
    editor::Editor* pane = buffer("[space menu]", card);
    int entries = 0, empty = 0;
    for (int64_t line = 0; line < 86; ++line) {
        std::pmr::string row = buffer::rope_get_line(pane->rope, line, mem());
        if (row.empty()) {
            ++empty;
            continue;
        }
        ++entries;
        // Column 41 and at least the colon: anything shorter has no command, and the substr below
        // would come out short.
        ASSERT_GE(row.size(), 42u) << row;
        EXPECT_EQ(row.substr(0, 2), "  ") << row;
        EXPECT_EQ(row.substr(39, 3), "  :") << row; // the label field ends in two blanks
        // Being the first such place in the row means no label contains this sequence, so a reader
        // looking for it lands on the command.
        EXPECT_EQ(row.find("  :"), 39u) << row;
        buffer::cursor_set(pane->cursor, pane->rope, line, 0, true);
        EXPECT_EQ(editor::_parse_space_menu_line(pane), Action::SpaceMenuSelect) << row;
    }
    EXPECT_EQ(entries, 75);
    EXPECT_EQ(empty, 11);
    // The first rows: a command to complete, and one to run.
    buffer::cursor_set(pane->cursor, pane->rope, 0, 0, true);
    editor::_parse_space_menu_line(pane);
    // For ":e <path>" the colon and the placeholder are dropped but the blank stays, ready for an
    // argument. The 1 in action_line goes with this unfinished command, and ":w", which is
    // complete, gives 0.
    EXPECT_EQ(pane->action_text.view(), "e ");
    EXPECT_EQ(pane->action_line, 1);
    buffer::cursor_set(pane->cursor, pane->rope, 1, 0, true);
    editor::_parse_space_menu_line(pane);
    EXPECT_EQ(pane->action_text.view(), "w");
    EXPECT_EQ(pane->action_line, 0);
}

// Opens kind 0 twice and kind 1 once. The second call must return the same editor with new text
// and name but the old pattern, since it passes an empty one. The other kind must get an editor of
// its own.
TEST_F(Results, TheResultsFloatIsSharedAndKeepsAPatternWhenGivenNone) {
    editor::Editor* first =
        results::open_results_pane(0, "[grep]", "one\n", "needle", editor::PickerKind::None);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(editor::editor_path(first), "[grep]");
    EXPECT_EQ(first->mode, editor::Mode::Results);
    EXPECT_EQ(first->search_pattern.view(), "needle");
    EXPECT_EQ(t().float_count, 1);
    editor::Editor* second =
        results::open_results_pane(0, "[marks]", "two\n", "", editor::PickerKind::None);
    EXPECT_EQ(second, first);
    // Still one float, so the second list took over the pane instead of adding another.
    EXPECT_EQ(t().float_count, 1);
    EXPECT_EQ(editor::_rope_text(second->rope), "two\n");
    EXPECT_EQ(editor::editor_path(second), "[marks]");
    EXPECT_EQ(second->search_pattern.view(), "needle");
    editor::Editor* menu =
        results::open_results_pane(1, "[space menu]", "x\n", "", editor::PickerKind::SpaceMenu);
    EXPECT_NE(menu, first);
    EXPECT_EQ(menu->picker, editor::PickerKind::SpaceMenu);
    // Opening a float also moves the focus to it.
    EXPECT_EQ(panetree::focused_editor(), menu);
}

} // namespace
