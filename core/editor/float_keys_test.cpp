/*
 * Drives the key handling of the open float: a test opens a float over a marked-text editor, feeds
 * keys or calls accept_completion, then checks the float's state, the returned action and the
 * rendered text. In the marked text "|" is the cursor, so one string checks both the edit and the
 * cursor position. float_::state is a single global shared by all editors, which is why ownership
 * matters: a key that reaches another editor closes the float, and destroying the owner closes it
 * too. The fixture closes whatever a test leaves open before the next one starts.
 */
#include "core/editor/float_keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/editor/key_test_support.h"
#include "core/float/float.h"

using editor::Action;
using editor_test::feed_keys;
using editor_test::Marked_Editor;
using editor_test::render_marked;

namespace {

// Label and payload get the same string, so accepting a row inserts exactly the text the test
// names. The one detail string is shared by all rows.
std::vector<float_::Item> items(std::initializer_list<const char*> labels,
                                const char* detail = "") {
    std::vector<float_::Item> out;
    for (const char* l : labels) {
        float_::Item it;
        it.label = l;
        it.payload = l;
        it.detail = detail;
        out.push_back(it);
    }
    return out;
}

// The anchor is a byte offset into the buffer; for completion it is where the typed word begins.
// The ASSERT only returns from this helper, so a test whose float failed to open carries on and
// fails at its own checks.
void open(float_::Kind kind, editor::Editor* owner, std::vector<float_::Item> list,
          int64_t anchor) {
    ASSERT_TRUE(float_::open(kind, owner, 0, 0, anchor, list, 10, 0, float_::Anchor::CursorCell,
                             float_::FilterKind::Substring));
}

struct Float_Fixture : ::testing::Test {
    void TearDown() override { float_::close(); }
};

} // namespace

TEST_F(Float_Fixture, CompletionAcceptReplacesTheTypedWord) {
    Marked_Editor e("pri|\n", editor::Mode::Insert);
    // The word runs from anchor 0 to the cursor at 3. <Down> moves from "printf" to "println", and
    // <CR> replaces all of "pri" instead of appending to it.
    open(float_::Kind::Autocomplete, e, items({"printf", "println"}, "(fmt)"), 0);
    Action a = Action::None;
    feed_keys(e, "<Down><CR>", &a);
    EXPECT_EQ(render_marked(e), "println|\n");
    EXPECT_EQ(a, Action::SignatureHelpAt) << "a detail with ( asks for signature help";
    EXPECT_FALSE(float_::state.open);
}

TEST_F(Float_Fixture, CompletionFilterTypesOnAndOtherKeysClose) {
    Marked_Editor e("|\n", editor::Mode::Insert);
    open(float_::Kind::Autocomplete, e, items({"alpha", "beta"}), 0);
    // A word character does two things at once: it extends the filter and goes into the buffer,
    // and the list stays open. The "." below is typed as well, but it ends the word and closes the
    // list.
    feed_keys(e, "b");
    EXPECT_TRUE(float_::state.open);
    EXPECT_EQ(std::string_view(float_::state.filter.data(), float_::state.filter_len), "b");
    EXPECT_EQ(render_marked(e), "b|\n") << "the key is also typed";
    feed_keys(e, ".");
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(render_marked(e), "b.|\n");
}

TEST_F(Float_Fixture, ReadOnlyBuffersTakeNoCompletion) {
    Marked_Editor e("x|\n", editor::Mode::Insert);
    // The flag is set before the list opens, so <Tab> finds an open completion it may not apply.
    // The list still has to close, or it would keep taking keys.
    e->read_only = true;
    open(float_::Kind::Autocomplete, e, items({"xyz"}), 0);
    feed_keys(e, "<Tab>");
    EXPECT_EQ(render_marked(e), "x|\n");
    EXPECT_FALSE(float_::state.open);
}

TEST_F(Float_Fixture, AFloatOfAnotherEditorIsClosedAndTheKeyGoesOn) {
    Marked_Editor owner("a\n"), other("|a\nb\n");
    static int cancels = 0;
    // The static lets the captureless lambda reach the counter. It is initialised only once per
    // process, so it is zeroed here for repeated runs of the test.
    cancels = 0;
    owner->float_cancel_hook = [](editor::Editor*) { ++cancels; };
    open(float_::Kind::Custom, owner, items({"one"}), 0);
    // One key has three effects: the float closes, its owner's cancel hook runs once, and "j"
    // still moves the other editor's cursor down a line.
    feed_keys(other, "j");
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(render_marked(other), "a\n|b\n");
}

// Each row pairs a kind and a key with two results: whether the float survives, and whether the
// key reached the text. "x" shows the difference: hover closes and lets it delete the "a", while
// the context menu closes and swallows it.
TEST_F(Float_Fixture, KindsConsumeTheirKeys) {
    struct Case {
        const char* name;
        float_::Kind kind;
        const char* keys;
        bool open_after;
        const char* text_after;
    } cases[] = {
        {"hover Esc closes", float_::Kind::Hover, "<Esc>", false, "|ab\n"},
        {"hover passes other keys after closing", float_::Kind::Hover, "x", false, "|b\n"},
        {"signature help stays open", float_::Kind::SignatureHelp, "l", true, "a|b\n"},
        {"signature help Esc closes", float_::Kind::SignatureHelp, "<Esc>", false, "|ab\n"},
        {"palette swallows keys", float_::Kind::CommandPalette, "<Left>", true, "|ab\n"},
        {"palette Esc closes", float_::Kind::CommandPalette, "<C-p>", false, "|ab\n"},
        {"context menu closes on other keys", float_::Kind::ContextMenu, "x", false, "|ab\n"},
        {"custom swallows", float_::Kind::Custom, "<Left>", true, "|ab\n"},
        {"tip q closes", float_::Kind::DebugTip, "q", false, "|ab\n"},
    };
    for (const Case& c : cases) {
        Marked_Editor e("|ab\n");
        open(c.kind, e, items({"row one", "row two"}), 0);
        ASSERT_TRUE(feed_keys(e, c.keys)) << c.name;
        EXPECT_EQ(float_::state.open, c.open_after) << c.name;
        EXPECT_EQ(render_marked(e), c.text_after) << c.name;
        // Some cases leave the float open, and its owner e is destroyed at the end of this pass,
        // so the next case must start from a closed float.
        float_::close();
    }
}

TEST_F(Float_Fixture, ADebugTipPassesReturnOnAfterClosing) {
    Marked_Editor e("a|b\n", editor::Mode::Insert);
    open(float_::Kind::DebugTip, e, items({"row one"}), 0);
    // The tip closes first, then Insert mode receives the same <CR> and splits "ab" into two
    // lines.
    ASSERT_TRUE(feed_keys(e, "<CR>"));
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(render_marked(e), "a\n|b\n");
}

TEST_F(Float_Fixture, AcceptingByClickNeedsTheEditorsOwnCompletion) {
    Marked_Editor owner("pri|\n", editor::Mode::Insert), other("xy|z\n", editor::Mode::Insert);
    open(float_::Kind::Autocomplete, owner, items({"printf"}), 0);
    // Three calls isolate the two conditions: a wrong editor with the right kind, the right editor
    // with a wrong kind, then both right. The refused call must also leave the owner's list open.
    editor::accept_completion(other);
    EXPECT_EQ(render_marked(other), "xy|z\n") << "another editor is never edited";
    EXPECT_TRUE(float_::state.open);

    float_::close();
    open(float_::Kind::Hover, owner, items({"printf"}), 0);
    editor::accept_completion(owner);
    EXPECT_EQ(render_marked(owner), "pri|\n") << "only a completion list is accepted";

    float_::close();
    open(float_::Kind::Autocomplete, owner, items({"printf"}), 0);
    editor::accept_completion(owner);
    EXPECT_EQ(render_marked(owner), "printf|\n");
    EXPECT_FALSE(float_::state.open);
}

TEST_F(Float_Fixture, HoverScrollsWithinItsRows) {
    Marked_Editor e("|ab\n");
    // Five rows in a float three rows high leave a largest scroll of 5 - 3 = 2. The first <Up>
    // therefore stays at 0 and the third <Down> stays at 2.
    ASSERT_TRUE(float_::open(float_::Kind::Hover, e, 0, 0, 0, items({"1", "2", "3", "4", "5"}), 3,
                             0, float_::Anchor::CursorCell, float_::FilterKind::Substring));
    struct Step {
        const char* keys;
        int32_t scroll;
    };
    for (const Step& s : {Step{"<Up>", 0}, Step{"<Down>", 1}, Step{"<Down>", 2}, Step{"<Down>", 2},
                          Step{"<Up>", 1}}) {
        ASSERT_TRUE(feed_keys(e, s.keys));
        EXPECT_EQ(float_::state.scroll, s.scroll) << "after " << s.keys;
        EXPECT_TRUE(float_::state.open);
    }
    EXPECT_EQ(render_marked(e), "|ab\n") << "scrolling keys move nothing in the text";
}

TEST_F(Float_Fixture, CompletionDocumentationScrollsByPagesAndHalfPages) {
    Marked_Editor e("|\n", editor::Mode::Insert);
    open(float_::Kind::Autocomplete, e, items({"alpha", "beta"}), 0);
    float_::set_doc_scroll(25, 10); // the painter's answer: 25 rows past the first page
    using editor::Key;
    struct Step {
        Key key;
        int32_t scroll;
    };
    int n = 0;
    // With a page of 10 rows, <C-d> and <C-u> move by 5 and the page keys by 10, held within
    // 0..25. So 15 + 10 lands on 25, and the next <C-d> cannot go past it.
    for (const Step& s : {Step{Key::CtrlD, 5}, Step{Key::PageDown, 15}, Step{Key::PageDown, 25},
                          Step{Key::CtrlD, 25}, Step{Key::CtrlU, 20}, Step{Key::PageUp, 10},
                          Step{Key::PageUp, 0}}) {
        editor_test::press(e, s.key);
        EXPECT_EQ(float_::state.doc_scroll, s.scroll) << "step " << n++;
    }
    ASSERT_TRUE(feed_keys(e, "<C-d><Down>"));
    // The same limits are reported again after the selection moved, so the 0 checked next comes
    // from the change of item and not from a smaller range.
    float_::set_doc_scroll(25, 10);
    EXPECT_EQ(float_::state.doc_scroll, 0) << "another item starts at the top";
    EXPECT_EQ(render_marked(e), "|\n");
}

TEST_F(Float_Fixture, PalettePagesByItsVisibleRows) {
    Marked_Editor e("|ab\n");
    std::vector<float_::Item> rows;
    for (int i = 0; i < 20; ++i) rows.push_back(items({"row"})[0]);
    ASSERT_TRUE(float_::open(float_::Kind::CommandPalette, e, 0, 0, 0, rows, 6, 0,
                             float_::Anchor::CursorCell, float_::FilterKind::Substring));
    using editor::Key;
    // The starting row is read from the state, not assumed. One page is the 6 visible rows; four
    // pages would pass row 19, the last of 20, so the selection stops there, and one page back
    // gives 19 - 6 = 13.
    int32_t first = float_::state.selected;
    editor_test::press(e, Key::PageDown);
    EXPECT_EQ(float_::state.selected, first + 6);
    for (int i = 0; i < 3; ++i) editor_test::press(e, Key::PageDown);
    EXPECT_EQ(float_::state.selected, 19) << "paging stops at the last row";
    editor_test::press(e, Key::PageUp);
    EXPECT_EQ(float_::state.selected, 13);
}

TEST_F(Float_Fixture, DebugTipExpandsAndCollapses) {
    Marked_Editor e("|ab\n");
    open(float_::Kind::DebugTip, e, items({"a", "b"}), 0);
    Action a = Action::None;
    // Expanding and collapsing return the same action, and only the sign of action_line tells them
    // apart: 1 after "l", -1 after <Left>.
    feed_keys(e, "l", &a);
    EXPECT_EQ(a, Action::DbgTipExpand);
    EXPECT_EQ(e->action_line, 1);
    feed_keys(e, "<Left>", &a);
    EXPECT_EQ(a, Action::DbgTipExpand);
    EXPECT_EQ(e->action_line, -1);
}

TEST_F(Float_Fixture, CustomHooksAndPaletteRows) {
    Marked_Editor e("|ab\n");
    static int accepts = 0;
    accepts = 0;
    e->float_accept_hook = [](editor::Editor*) { ++accepts; };
    open(float_::Kind::Custom, e, items({"x"}), 0);
    feed_keys(e, "<CR>");
    EXPECT_EQ(accepts, 1);
    EXPECT_FALSE(float_::state.open);

    // The payload ends in a space. Accepting such a row puts "e " into the command line for the
    // user to complete, and the editor changes to Command mode.
    std::vector<float_::Item> rows = items({"e "});
    open(float_::Kind::CommandPalette, e, rows, 0);
    feed_keys(e, "<CR>");
    EXPECT_EQ(e->mode, editor::Mode::Command) << "a command that wants more input is typed";
    EXPECT_EQ(e->cmdline.view(), "e ");
}

TEST_F(Float_Fixture, DestroyingTheOwnerClosesItsFloat) {
    // The editor lives on the heap so that it can be destroyed in the middle of the test, while
    // its float is still open.
    auto* e = new editor_test::Editor_Ptr("x\n");
    open(float_::Kind::Hover, *e, items({"doc"}), 0);
    delete e;
    EXPECT_FALSE(float_::state.open);
    // A pointer left here would dangle, and the next key in any editor would be compared with a
    // dead owner.
    EXPECT_EQ(float_::state.owner, nullptr);

    static int hooks = 0;
    // Both hooks add to the same counter, so a single zero covers accept and cancel.
    hooks = 0;
    auto* custom = new editor_test::Editor_Ptr("x\n");
    (*custom)->float_accept_hook = [](editor::Editor*) { ++hooks; };
    (*custom)->float_cancel_hook = [](editor::Editor*) { ++hooks; };
    open(float_::Kind::Custom, *custom, items({"row"}), 0);
    delete custom;
    EXPECT_FALSE(float_::state.open);
    EXPECT_EQ(hooks, 0) << "neither the accept nor the cancel hook runs for a destroyed owner";
}

TEST_F(Float_Fixture, AClosingParenthesisClosesSignatureHelp) {
    Marked_Editor e("f(a|\n", editor::Mode::Insert);
    open(float_::Kind::SignatureHelp, e, items({"f(int a)"}), 0);
    // The parenthesis ends the call "f(a)", so the help for its arguments has nothing more to
    // describe.
    feed_keys(e, ")");
    EXPECT_FALSE(float_::state.open);
}

#include "core/editor/cmdline_pickers.h"

TEST_F(Float_Fixture, SlashOpensTheChatPickerOnlyRightAfterAUserHeading) {
    editor::chat_picker_items_hook = [](std::string_view kind, std::pmr::memory_resource* r) {
        std::pmr::vector<float_::Item> v(r);
        // Rows are supplied for the "slash" kind only, so a request for another kind would get an
        // empty list.
        if (kind == "slash") {
            float_::Item it;
            it.label = "/plan";
            it.payload = "/plan ";
            v.push_back(it);
        }
        return v;
    };
    struct Case {
        const char* path;
        const char* text;
        bool opens;
    } cases[] = {
        {"[chat]", "### User\n\n|\n", true},
        {"[chat]", "### User\nx|\n", false},
        {"[chat]", "### Agent\n|\n", false},
        {"/tmp/a.md", "### User\n|\n", false},
    };
    for (const Case& c : cases) {
        // The marked text is parsed by hand because the path has to be given when the editor is
        // created: the same heading opens the picker in "[chat]" but not in a Markdown file.
        editor_test::Marked m = editor_test::parse_marked(c.text);
        editor_test::Editor_Ptr e(m.text, c.path);
        editor_test::place(e, e->cursor, m.cursor);
        e->mode = editor::Mode::Insert;
        // Starts from an action the key should not return, so the None checked below proves that
        // the result was written.
        Action a = Action::HoverAt;
        feed_keys(e, "/", &a);
        EXPECT_EQ(float_::state.open, c.opens) << c.text;
        EXPECT_EQ(e->chat_picker_active, c.opens) << c.text;
        if (c.opens) {
            EXPECT_EQ(a, Action::None);
            // The anchor is the offset of the "/" itself, one before the cursor. Accepting
            // therefore replaces the slash, giving "/plan " and not "//plan ".
            EXPECT_EQ(float_::state.anchor_offset, buffer::cursor_offset(e->cursor, e->rope) - 1);
            feed_keys(e, "<CR>");
            EXPECT_EQ(editor_test::text_of(e), "### User\n\n/plan \n");
        }
        float_::close();
    }
    // The hook is global and would otherwise stay set for later tests.
    editor::chat_picker_items_hook = nullptr;
}
