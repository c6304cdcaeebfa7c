// A script's picker: opened from Lua, steered by the key handler, its accept and cancel
// functions run at most once.
#include <gtest/gtest.h>

#include <string>

#include "core/editor/editor.h"
#include "core/editor/handle_key.h"
#include "core/editor/undo.h"
#include "core/float/float.h"
#include "core/script/script_test_support.h"

namespace {

using editor::Key;
using script_test::run;

// The float is one global state shared by all tests, so it is closed both before and after each of
// them.
struct Floats : ::testing::Test {
    script_test::Script_Panes fx;
    editor::Editor* e = nullptr;
    void SetUp() override {
        e = fx.make("one\ntwo\n");
        fx.panes.tab(e);
        float_::close();
    }
    void TearDown() override { float_::close(); }
    // Wraps the key in an edit, begun and ended on the pane that receives it.
    void key(editor::Editor* to, Key k, char32_t rune = 0) {
        buffer::Rope_Tag before = editor::editor_begin_edit(to);
        editor::handle_key(to, k, rune);
        editor::editor_end_edit(to, before);
    }
};

TEST_F(Floats, OpensAtTheCursorWithDefaults) {
    // The script's positions count from 1, the float's from 0, so (2, 2) becomes row 1, column 1.
    run(e, "editor.goto_position(2, 2) editor.float.open({{label = 'a'}, {label = 'b'}})");
    const float_::State& f = float_::state;
    ASSERT_TRUE(f.open);
    EXPECT_EQ(f.kind, float_::Kind::Custom);
    EXPECT_EQ(f.owner, e);
    EXPECT_EQ(f.max_rows, 10);
    EXPECT_EQ(f.filter_kind, float_::FilterKind::Substring);
    EXPECT_EQ(f.anchor, float_::Anchor::CursorCell);
    EXPECT_EQ(f.row, 1);
    EXPECT_EQ(f.col, 1);
    // The first line takes 4 bytes with its line break, and the cursor is 1 byte into the second:
    // 4 + 1 = 5.
    EXPECT_EQ(f.anchor_offset, 5);
    EXPECT_EQ(run(e, "return editor.float.count(), editor.float.selected()"), R"(2, 1, "a", "")");
    // Only indices 1 and 2 exist; 0 and 3 lie just outside and give nil.
    EXPECT_EQ(run(e, "return editor.float.item(2), editor.float.item(0), editor.float.item(3)"),
              R"({detail="", label="b", payload=""}, nil, nil)");
}

TEST_F(Floats, ItemsAndOptionsFallBackOnWrongTypes) {
    // Each entry has a different wrong type: a number as label, a string in place of a table, a
    // kind that is no integer. None of them stops the open.
    run(e, "editor.float.open({{label = 5, detail = 'd', payload = 'p', kind = 300, preselect = 1},"
           " 'not a table', {label = 'x', kind = 2.5}},"
           " {anchor = 'cmdline', filter = 'fuzzy', filter_text = 'x', max_rows = 3.0, max_cols = "
           "'w'})");
    const float_::State& f = float_::state;
    ASSERT_TRUE(f.open);
    ASSERT_EQ(f.items.size(), 3u);
    EXPECT_EQ(f.items[0].label, "") << "a number is not a label";
    EXPECT_EQ(f.items[0].kind, 300 & 0xFF);
    // The string entry became an empty item, which keeps the third item at index 2.
    EXPECT_EQ(f.items[1].label, "");
    EXPECT_EQ(f.items[2].kind, 0) << "a number without an integer value gives 0";
    EXPECT_EQ(f.anchor, float_::Anchor::CommandLine);
    EXPECT_EQ(f.filter_kind, float_::FilterKind::Fuzzy);
    // 3.0 has an integer value and is taken, while the string given for max_cols falls back to 0.
    EXPECT_EQ(f.max_rows, 3);
    EXPECT_EQ(f.max_cols, 0);
    // Only the third label contains an x, so one of the three items stays visible.
    EXPECT_EQ(run(e, "return editor.float.get_filter(), editor.float.count()"), R"("x", 1)");
    run(e, "editor.float.open({{label = 'a'}}, {anchor = 'pane'})");
    // f refers to the global state, so it shows the second open without being fetched again.
    EXPECT_EQ(f.anchor, float_::Anchor::PaneCell);
    EXPECT_NE(run(e, "return select(2, pcall(editor.float.open, 'x'))").find("bad argument #1"),
              std::string::npos);
}

// Reading an item may raise (a metatable's __index): the error reaches the script and the float
// keeps what it showed.
TEST_F(Floats, AnItemThatRaisesWhileReadLeavesNothingBehind) {
    run(e, "editor.float.open({{label = 'kept'}})");
    // The second table is empty, so reading its label calls __index, after the first item has
    // already been read. That is before open_float touches the old picker.
    std::string got = run(e, "return select(2, pcall(editor.float.open, {{label = 'a'}, "
                             "setmetatable({}, {__index = function() error('boom') end})}))");
    EXPECT_NE(got.find("boom"), std::string::npos) << got;
    EXPECT_EQ(run(e, "return editor.float.item(1).label"), R"("kept")");
}

TEST_F(Floats, AcceptSeesTheChoiceAndTheFloatCloses) {
    run(e, "editor.float.open({{label = 'a', payload = 'pa'}, {label = 'b', payload = 'pb'}},"
           " {on_accept = function() picked = {editor.float.selected()} end,"
           "  on_cancel = function() cancelled = true end})");
    // Moves from the first row to the second, so that the accepted item differs from the default
    // choice.
    key(e, Key::Down);
    key(e, Key::Return);
    // The function could still read the selection, so the float closes only after it has run.
    EXPECT_EQ(run(e, "return picked"), R"({[1]=2, [2]="b", [3]="pb"})");
    EXPECT_FALSE(float_::state.open);
    key(e, Key::Esc); // the callbacks ran once; nothing is left to run
    // Accepting released the cancel function too, so the later Esc finds nothing to call.
    EXPECT_EQ(run(e, "return cancelled"), "nil");
}

TEST_F(Floats, AChainedPickerStaysOpen) {
    // The second picker opens while the first one's accept function is running, so its references
    // must survive the dispatch of the first.
    run(e,
        "editor.float.open({{label = 'first'}}, {on_accept = function()"
        " editor.float.open({{label = 'second'}}, {on_accept = function() done = true end}) end})");
    key(e, Key::Return);
    // The key handler must not close the list that the function has just opened.
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(run(e, "return editor.float.item(1).label"), R"("second")");
    // Tab accepts as Return does.
    key(e, Key::Tab);
    EXPECT_EQ(run(e, "return done"), "true");
    EXPECT_FALSE(float_::state.open);
}

TEST_F(Floats, EscWithoutCancelClosesAndFilterKeysFilter) {
    run(e, "editor.float.open({{label = 'apple'}, {label = 'berry'}, {label = 'cherry'}})");
    key(e, Key::Char, U'r');
    key(e, Key::Char, U'r');
    // berry and cherry contain rr and apple does not. Both also match the single r left after
    // Backspace, so the count stays 2.
    EXPECT_EQ(run(e, "return editor.float.get_filter(), editor.float.count()"), R"("rr", 2)");
    key(e, Key::Backspace);
    key(e, Key::Left); // swallowed
    EXPECT_EQ(run(e, "return editor.float.get_filter(), editor.float.count()"), R"("r", 2)");
    EXPECT_EQ(e->cursor->col, 0) << "keys stay in the picker";
    key(e, Key::Esc);
    EXPECT_FALSE(float_::state.open);
}

TEST_F(Floats, ACallbackErrorIsShownAndTheFloatCloses) {
    // Level 0 keeps Lua from adding a source position, so the status text can be compared exactly.
    run(e, "editor.float.open({{label = 'a'}}, {on_accept = function() error('no', 0) end})");
    key(e, Key::Return);
    EXPECT_EQ(e->status.view(), "Lua error: no");
    EXPECT_FALSE(float_::state.open);
}

TEST_F(Floats, CloseNeverCancelsAndLeavesOtherFloatsAlone) {
    editor::Editor* other = fx.make("x\n");
    fx.panes.add(fx.panes.leaves[0], other);
    run(other, "editor.float.open({{label = 'theirs'}}, {on_cancel = function() theirs = 1 end})");
    // The float belongs to the other pane, so l_close returns before it releases anything.
    run(e, "editor.float.close()");
    EXPECT_TRUE(float_::state.open) << "another pane's float";
    run(other, "editor.float.close()");
    EXPECT_FALSE(float_::state.open);
    // Read in the pane that set the callback: each pane has its own Lua state and its own globals.
    EXPECT_EQ(run(other, "return theirs"), "nil");
}

TEST_F(Floats, ASecondOpenReplacesTheFirstAndItsCallbacks) {
    run(e, "editor.float.open({{label = 'a'}}, {on_accept = function() first = true end})");
    run(e, "editor.float.open({{label = 'b'}}, {on_accept = function() second = true end})");
    key(e, Key::Return);
    // The first function was released when the second picker opened, so Return reaches only the
    // second.
    EXPECT_EQ(run(e, "return first, second"), "nil, true");
}

TEST_F(Floats, AKeyInAnotherPaneCancelsFirst) {
    editor::Editor* other = fx.make("x\n");
    fx.panes.add(fx.panes.leaves[0], other);
    run(e, "editor.float.open({{label = 'a'}}, {on_cancel = function() cancelled = true end})");
    // The key goes to the pane that does not own the picker, but the cancel function runs in the
    // owner's state, where the next line looks for its effect.
    key(other, Key::Char, U'l');
    EXPECT_EQ(run(e, "return cancelled"), "true");
    EXPECT_FALSE(float_::state.open);
}

// Selecting clamps to the list and the scroll row follows: a row above the view becomes its top,
// a row below it its bottom.
TEST_F(Floats, SelectClampsAndScrolls) {
    run(e, "local items = {} for i = 1, 30 do items[i] = {label = 'item' .. i} end"
           " editor.float.open(items, {max_rows = 5})");
    struct Case {
        const char* index;
        int32_t selected, scroll;
    } cases[] = {
        {"0", 0, 0}, {"3", 2, 0}, {"7", 6, 2}, {"1000", 29, 25}, {"20", 19, 19}, {"1", 0, 0},
    };
    // The order matters, as each case starts from the scroll row the last one left. With 5 rows,
    // row 6 becomes the bottom at scroll 6 - 4 = 2, row 29 gives 25, and row 19, now above the
    // view, becomes its top.
    for (const Case& c : cases) {
        run(e, std::string("editor.float.select(") + c.index + ")");
        EXPECT_EQ(float_::state.selected, c.selected) << c.index;
        EXPECT_EQ(float_::state.scroll, c.scroll) << c.index;
    }
    // The last case left row 0 selected, so selecting index 1 asks for the same row.
    int32_t version = float_::state.version;
    run(e, "editor.float.select(1)");
    EXPECT_EQ(float_::state.version, version) << "the same row is no change";
    // The float stays open with no visible items, and select then sets -1 whatever index it is
    // given.
    run(e, "editor.float.set_filter('nothing matches')");
    run(e, "editor.float.select(3)");
    EXPECT_EQ(float_::state.selected, -1);
    EXPECT_EQ(run(e, "return editor.float.selected()"), "nil, nil, nil");
}

TEST_F(Floats, ClosingThePaneClosesItsFloatWithoutCancel) {
    editor::Editor* other = fx.make("x\n");
    fx.panes.add(fx.panes.leaves[0], other);
    run(other,
        "editor.float.open({{label = 'a'}}, {on_cancel = function() editor.status('no') end})");
    // Clears the pane's hooks and closes its float before the pane itself goes, so the cancel
    // function has no way to be called.
    script::CloseEditor(other);
    fx.panes.close(other);
    EXPECT_FALSE(float_::state.open);
    // Asked through the remaining pane, since the closed one no longer has a Lua state.
    EXPECT_EQ(run(e, "return editor.float.count(), editor.float.selected()"), "0, nil, nil, nil");
}

} // namespace
