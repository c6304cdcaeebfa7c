// The results lists as a user reaches them: the commands typed into the focused editor, the list
// in the results float, Return on a row.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/app_memory/app_memory.h"
#include "core/debug/breakpoints.h"
#include "core/editor/editor.h"
#include "core/files/files.h"
#include "core/interrupt/interrupt.h"
#include "core/marks/marks.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "core/results/results.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/key_test_support.h"

namespace {

using testsupport::write_text;

struct Lists : panetree_test::Tree_Test {
    testsupport::Temp_Dir project;

    void SetUp() override {
        Tree_Test::SetUp();
        windows::app = windows::App{};
        ASSERT_EQ(::mkdir((project / ".git").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((project / "src").c_str(), 0755), 0);
    }
    void TearDown() override {
        marks::clear_all();
        debug::breakpoints_clear_all();
        Tree_Test::TearDown();
    }
    void type(std::string_view bytes) { windows_test::type_keys(bytes); }
    editor::Editor* open(const std::string& rel, const std::string& text) {
        write_text(project / rel, text);
        editor::Editor* e = focused();
        windows::load_file_into_editor(e, project / rel);
        return e;
    }
    static std::string text(editor::Editor* e) { return std::string(editor::_rope_text(e->rope)); }
    static std::string name(editor::Editor* e) { return std::string(editor::editor_path(e)); }
    static std::string rule() { return std::string(results::rule_line()); }
};

TEST_F(Lists, GrepListsTheProjectAndReturnOpensTheFileAtTheLine) {
    write_text(project / "src/lib.c", "int a;\nint needle = 1;\n");
    editor::Editor* source = open("main.c", "// nothing here\n");
    type(":grep needle\r");
    editor::Editor* list = focused();
    ASSERT_NE(list, source);
    EXPECT_EQ(name(list), "[grep]");
    EXPECT_EQ(list->mode, editor::Mode::Results);
    EXPECT_EQ(text(list),
              "Grep: \"needle\"  (1 match)\n" + rule() + "src/lib.c:2:  int needle = 1;\n");
    // The working directory is not the project root: the row still opens the project's file.
    type("jj\r");
    editor::Editor* opened = focused();
    ASSERT_NE(opened, list);
    EXPECT_EQ(name(opened), project / "src/lib.c");
    EXPECT_EQ(opened->cursor->line, 1);
    EXPECT_EQ(opened->search_pattern.view(), "needle");
}

TEST_F(Lists, GrepWithoutAMatchSaysSoOnTheEditor) {
    editor::Editor* source = open("main.c", "x\n");
    type(":grep absent-word\r");
    EXPECT_EQ(focused(), source);
    EXPECT_EQ(source->status.view(), "no matches");
    EXPECT_EQ(t().float_count, 0);
}

// Ctrl+C during the long work a typed command starts: each stops, says so on the status line and
// leaves the buffer and the panes as they were. The interrupt comes as the work begins, as the
// terminal's does when the key arrives while it runs.
TEST_F(Lists, CtrlCStopsTheGrepTheSubstitutionAndThePaletteWalk) {
    write_text(project / "src/lib.c", "int needle = 1;\n");
    struct Hook {
        void (*saved)(bool) = interrupt::hook;
        Hook() {
            interrupt::hook = [](bool running) {
                if (running) interrupt::requested.store(true);
            };
        }
        ~Hook() { interrupt::hook = saved; }
    };
    struct Case {
        const char* keys;
        const char* status;
    } cases[] = {
        {":grep needle\r", "grep: interrupted"},
        {":%s/needle/pin/g\r", "substitute: interrupted"},
        {"\x10", "palette: interrupted"}, // Ctrl+P, the project's files: a first walk
    };
    for (const Case& c : cases) {
        editor::Editor* source = open("main.c", "int needle;\nint needle2;\n");
        const int64_t undo_depth = int64_t(source->undo.size());
        // A list the background walker made when the file was opened would answer at once.
        files::invalidate(project.path);
        {
            Hook interrupting;
            type(c.keys);
        }
        EXPECT_EQ(focused(), source) << c.keys;
        EXPECT_EQ(source->status.view(), c.status) << c.keys;
        EXPECT_EQ(text(source), "int needle;\nint needle2;\n") << c.keys;
        EXPECT_EQ(int64_t(source->undo.size()), undo_depth) << c.keys;
        EXPECT_EQ(t().float_count, 0) << c.keys;
        type("\x1b");
    }
    // Without the interrupt the same keys do their work.
    editor::Editor* source = open("main.c", "int needle;\n");
    type(":%s/needle/pin/g\r");
    EXPECT_EQ(text(source), "int pin;\n");
    type(":grep needle\r");
    EXPECT_EQ(name(focused()), "[grep]");
}

TEST_F(Lists, FindSearchesTheFocusedBufferAndFindAllTheOpenOnes) {
    editor::Editor* a = open("a.txt", "alpha\nbeta\n");
    ASSERT_NE(panetree::split(panetree::Pane_Kind::VSplit, 0.5), nullptr);
    editor::Editor* b = open("b.txt", "alphabet\n");
    (void)a;
    type(":find alpha\r");
    editor::Editor* list = focused();
    EXPECT_EQ(name(list), "[search results]");
    EXPECT_EQ(text(list),
              "Search: \"alpha\"  (1 match)\n" + rule() + project / "b.txt" + ":1:  alphabet\n");
    panetree::focus_editor(b);
    type(":Find alpha\r");
    ASSERT_EQ(focused(), list) << "the same float";
    std::string rows = text(list);
    EXPECT_EQ(rows.substr(0, rows.find('\n')), "Search: \"alpha\"  (2 matches)");
    EXPECT_NE(rows.find(project / "a.txt" + ":1:  alpha\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find(project / "b.txt" + ":1:  alphabet\n"), std::string::npos) << rows;
    // No match: no list and no message.
    panetree::focus_editor(b);
    type(":find zzz\r");
    EXPECT_EQ(focused(), b);
    EXPECT_EQ(b->status.view(), "");
}

TEST_F(Lists, MarksBreakpointsAndDiagnosticsListOrSayThereIsNone) {
    editor::Editor* e = open("m.c", "one\ntwo\n");
    type(":marks\r");
    EXPECT_EQ(e->status.view(), "no marks set");
    type(":breakpoints\r");
    EXPECT_EQ(e->status.view(), "no breakpoints");
    type(":diag\r");
    EXPECT_EQ(e->status.view(), "no diagnostics");
    EXPECT_EQ(t().float_count, 0);

    type("jmx");
    type(":marks\r");
    editor::Editor* list = focused();
    ASSERT_NE(list, e);
    EXPECT_EQ(name(list), "[marks]");
    EXPECT_EQ(text(list), "Marks  (1 set)\n" + rule() + project / "m.c" + ":2:1:  x\n");

    panetree::focus_editor(e);
    debug::toggle_breakpoint(project / "m.c", 1);
    type(":breakpoints\r");
    ASSERT_EQ(focused(), list);
    EXPECT_EQ(text(list), "Breakpoints  (1 total, 0 verified, 1 pending)\n" + rule() +
                              project / "m.c" + ":2:  [\xC2\xB7]  two\n");

    panetree::focus_editor(e);
    editor::Diagnostic_Row d;
    d.severity = 1;
    std::snprintf(d.message.data(), d.message.size(), "broken");
    e->diagnostics.push_back(d);
    type(":diag\r");
    ASSERT_EQ(focused(), list);
    EXPECT_EQ(text(list), "Diagnostics  (1 error, 0 warnings, 0 info, 0 hints)\n" + rule() +
                              project / "m.c" + ":1:1:  [E] broken\n");
    // Return on the row jumps into the file, shown already.
    type("jj\r");
    EXPECT_EQ(focused(), e);
    EXPECT_EQ(e->cursor->line, 0);
}

TEST_F(Lists, TheSpaceMenuShowsTheCardAndReturnRunsOrPrefillsItsCommand) {
    editor::Editor* e = open("m.c", "one\n");
    type(std::string(1, '\0')); // Ctrl+Space
    editor::Editor* menu = focused();
    ASSERT_NE(menu, e);
    EXPECT_EQ(name(menu), "[space menu]");
    EXPECT_EQ(menu->picker, editor::PickerKind::SpaceMenu);
    EXPECT_EQ(text(menu), results::quickref_card());
    // "Absolute line numbers" runs at once on the file's pane; the menu closes.
    ASSERT_EQ(e->line_numbers, 0);
    type(std::string(78, 'j') + "\r");
    EXPECT_EQ(focused(), e);
    EXPECT_FALSE(panetree::editor_is_open(menu));
    EXPECT_NE(e->line_numbers, 0);
    // "Open file" leaves ":e " on the command line to complete.
    type(std::string(1, '\0'));
    type("\r");
    EXPECT_EQ(focused(), e);
    EXPECT_EQ(e->mode, editor::Mode::Command);
    EXPECT_EQ(e->cmdline.view(), "e ");
}

} // namespace
