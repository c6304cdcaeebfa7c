/*
 * These tests pin down which locals a source line gets as inline text, when an editor shows that
 * text at all, and which decoration a row of the debug pane has. The text tests fill the global
 * list of locals and then format one line into a buffer of a chosen size. The visibility tests
 * drive a client that is paused in a known file and change one condition at a time. Locals, pane
 * pointers, pane rows and the registered session are globals, so each test sets them up and they
 * are put back afterwards.
 */
#include "core/debug/inline_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug/memview.h"
#include "core/debug/pane_rows.h"
#include "core/debug/test_support.h"
#include "core/debug/value_view.h"
#include "core/editor/editor_test_support.h"

namespace {

using editor_test::Editor_Ptr;

using debug_test::Local;
using debug_test::set_locals;

// `room` is the size of the output buffer in bytes. The result is copied into a string because the
// returned view points into `out`, which dies with this function.
std::string for_line(std::string_view line, size_t room = 512) {
    std::vector<char> out(room);
    return std::string(debug::inline_values_for_line(line, out));
}

// The globals are reset on both sides, so a test neither sees locals left by an earlier one nor
// leaves its own behind.
struct InlineText : ::testing::Test {
    void SetUp() override { debug_test::reset_globals(); }
    void TearDown() override { debug_test::reset_globals(); }
};

TEST_F(InlineText, NamesTheLocalsThatOccurAsWholeWords) {
    // 47 bytes put the next character right at the 48 byte limit: a two-byte one fills bytes 48
    // and 49 and must be kept whole, while the text after it gives way to the ellipsis.
    const std::string a47(47, 'a');
    struct Case {
        const char* name;
        std::vector<Local> locals;
        std::string line;
        std::string want;
    } cases[] = {
        {"two locals, blanks of a value collapsed",
         {{"count", "3"}, {"x", "a  b"}, {"count2", "9"}},
         "total = count + x",
         "count = 3, x = a b"},
        {"list order, not line order", {{"b", "2"}, {"a", "1"}}, "a + b", "b = 2, a = 1"},
        {"at both ends of the line", {{"n", "1"}, {"m", "2"}}, "n+m", "n = 1, m = 2"},
        {"a member access still names it", {{"p", "0x10"}}, "q = p->next;", "p = 0x10"},
        {"a longer identifier does not", {{"count", "3"}}, "count2 = _count + count_", ""},
        {"digits around the name make another word", {{"i", "4"}}, "a1i = i2", ""},
        {"the second occurrence is whole", {{"id", "7"}}, "idx = id;", "id = 7"},
        {"nested rows are not named",
         {{"s", "{...}"}, {.name = "len", .value = "5", .depth = 1}},
         "s.len",
         "s = {...}"},
        {"names that cannot be identifiers", {{"", "1"}, {"$x", "2"}, {"1a", "3"}}, "$x 1a", ""},
        {"an underscore may start a name", {{"_tmp", "8"}}, "use(_tmp)", "_tmp = 8"},
        {"a repeated name counts once", {{"v", "1"}, {"v", "2"}}, "v", "v = 1"},
        {"every blank run and the ends trimmed", {{"s", "\t a \r\n\t b  \n"}}, "s", "s = a b"},
        {"an empty value", {{"e", ""}}, "e", "e = "},
        {"48 bytes are kept whole",
         {{"v", std::string(48, 'x')}},
         "v",
         "v = " + std::string(48, 'x')},
        {"past 48 bytes an ellipsis",
         {{"v", std::string(60, 'x')}},
         "v",
         "v = " + std::string(48, 'x') + "\xE2\x80\xA6"},
        {"the cut waits for the end of a character",
         {{"v", a47 + "\xC3\xA9" + "bbb"}},
         "v",
         "v = " + a47 + "\xC3\xA9" + "\xE2\x80\xA6"},
        {"blanks after 48 bytes are not more text",
         {{"v", std::string(48, 'x') + "   \n"}},
         "v",
         "v = " + std::string(48, 'x')},
        {"a blank run counts one byte toward the cut",
         {{"v", a47 + "     z"}},
         "v",
         "v = " + a47 + " \xE2\x80\xA6"},
        {"an empty line", {{"v", "1"}}, "", ""},
        {"no locals", {}, "v", ""},
    };
    for (const Case& c : cases) {
        // The whole list is replaced for each case, so the cases do not depend on their order.
        set_locals(c.locals);
        EXPECT_EQ(for_line(c.line), c.want) << c.name;
    }
}

TEST_F(InlineText, CutAtTheBufferWithoutSplittingACharacter) {
    set_locals({{"a", "\xC3\xA9\xC3\xA9"}, {"b", "2"}});
    // The whole text is "a = éé, b = 2".
    struct Case {
        // Sizes are in bytes: "a = " takes 4 and each é takes 2. A room of 7 therefore still ends
        // after the first é, since only one byte is left for the second, while 9 holds both and
        // the comma.
        size_t room;
        std::string want;
    } cases[] = {
        {0, ""},
        {3, "a ="},
        {5, "a = "}, // the first é would be split
        {6, "a = \xC3\xA9"},
        {7, "a = \xC3\xA9"},
        {9, "a = \xC3\xA9\xC3\xA9,"},
        {64, "a = \xC3\xA9\xC3\xA9, b = 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(for_line("a b", c.room), c.want) << c.room;
}

// A line that names 40 locals gives far more text than the buffer holds, and the cut must yield
// exactly the start of the full text.
TEST_F(InlineText, ManyLocalsStopAt512Bytes) {
    std::vector<Local> list;
    std::string line;
    for (int i = 0; i < 40; ++i) {
        list.push_back({"v" + std::to_string(i), std::string(30, char('a' + i % 26))});
        line += "v" + std::to_string(i) + " ";
    }
    set_locals(list);
    // The full text has 1508 bytes: ten entries of 35, thirty of 36 and 39 separators of 2. It
    // thus fits into 4096, and this call shows it uncut.
    std::string whole = for_line(line, 4096);
    // Without this check a short text would make the comparison below pass without any cut.
    ASSERT_GT(whole.size(), 512u);
    // All of the text is ASCII, so the cut may fall on byte 512 exactly and no character has to be
    // dropped.
    EXPECT_EQ(for_line(line, 512), whole.substr(0, 512));
}

// Paused in /src/main.c (frame 0) called from a frame that has no source (frame 1).
struct InlineShown : debug_test::Dap {
    // The path equals the source path of frame 0 in the stop below, which makes this the one
    // editor that should show values.
    Editor_Ptr main_c{"int main() {}", "/src/main.c"};
    void SetUp() override {
        Dap::SetUp();
        start();
        stop_with(R"([{"id":1,"name":"main","line":1,"source":{"path":"/src/main.c"}},
                      {"id":2,"name":"start","line":0}])");
        // The stop event has to be popped, not just queued, because the fallback for frames
        // without source relies on the stop being held.
        hold_paused();
        debug::session_register(c);
    }
    // The pane pointers may still refer to `main_c`, which is destroyed after this, so they are
    // cleared even when a test ended early.
    void TearDown() override {
        debug::inline_values_enabled = true;
        debug::pane_editor = nullptr;
        debug::value_editor = nullptr;
        debug::mem_view.editor = nullptr;
        Dap::TearDown();
    }
    // Pops events until the stop comes up and leaves it as the last one popped. Popping once more
    // would release it.
    void hold_paused() {
        while (debug::Event* e = debug::pop_event(c))
            if (std::holds_alternative<debug::Event_Paused>(*e)) return;
        FAIL() << "no stop event";
    }
};

// Starts from the one situation that gives true and breaks a single condition at a time, going
// back to true in between, so that each false has one cause.
TEST_F(InlineShown, OnlyForThePausedFileOutsideTheDebuggerPanes) {
    ASSERT_EQ(c->state, debug::State::Paused);
    EXPECT_TRUE(debug::inline_values_shown(main_c));

    Editor_Ptr other("x", "/src/other.c");
    // This path begins with the path of the stop, so it shows that whole paths are compared and
    // not just their start.
    Editor_Ptr prefix("x", "/src/main.c.bak");
    EXPECT_FALSE(debug::inline_values_shown(other));
    EXPECT_FALSE(debug::inline_values_shown(prefix));
    EXPECT_FALSE(debug::inline_values_shown(nullptr));

    debug::inline_values_enabled = false;
    EXPECT_FALSE(debug::inline_values_shown(main_c));
    debug::inline_values_enabled = true;

    // A debugger pane showing the same path is still not a source editor.
    editor::Editor** panes[] = {&debug::pane_editor, &debug::value_editor, &debug::mem_view.editor};
    // Each slot is emptied again before the next is tried, so each of the three pane pointers is
    // shown to be enough on its own.
    for (editor::Editor** slot : panes) {
        *slot = main_c;
        EXPECT_FALSE(debug::inline_values_shown(main_c));
        *slot = nullptr;
    }
    EXPECT_TRUE(debug::inline_values_shown(main_c));

    // The client is still paused here; having no registered session is what turns the values off.
    debug::session_unregister();
    EXPECT_FALSE(debug::inline_values_shown(main_c));
    debug::session_register(c);
    // The session is registered again first, so the false below comes from the resumed state
    // alone.
    debug::resume(c, "continue", debug::Request_Kind::Continue);
    EXPECT_FALSE(debug::inline_values_shown(main_c));
}

// Follows the two sources of the file name: that of the selected frame comes first, and the held
// stop is asked only when the frame has none.
TEST_F(InlineShown, AFrameWithoutSourceFallsBackToTheStop) {
    Editor_Ptr other("x", "/src/other.c");
    ASSERT_TRUE(debug::select_frame(c, 1));
    EXPECT_TRUE(debug::inline_values_shown(main_c));
    // The stop is no longer held once a later event is popped.
    debug::emit_output(c, "stdout", "hi\n");
    // Popping the output event replaces the held stop, so frame 1 has no file left to fall back
    // to.
    ASSERT_NE(debug::pop_event(c), nullptr);
    EXPECT_FALSE(debug::inline_values_shown(main_c));
    // Frame 0 names its own source, so it needs no held stop.
    ASSERT_TRUE(debug::select_frame(c, 0));
    EXPECT_TRUE(debug::inline_values_shown(main_c));
    EXPECT_FALSE(debug::inline_values_shown(other));
}

// Uses no fixture, so it fills the pane rows and the pane pointer itself and has to clear both at
// the end.
TEST(PaneRowDeco, OnlyForLinesOfTheDebugPane) {
    Editor_Ptr pane("toolbar\nrow", "[debug]");
    Editor_Ptr source("a\nb", "/src/a.c");
    debug::Pane_Row toolbar;
    toolbar.kind = debug::Pane_Row_Kind::Toolbar;
    debug::Pane_Row local;
    local.kind = debug::Pane_Row_Kind::Local;
    local.expander = debug::expander_collapsed;
    local.flags = debug::row_selected_frame | debug::row_fetching;
    local.depth = 2;
    local.expander_col = 7;
    local.guide_col = 3;
    debug::pane_rows().assign({toolbar, local});
    debug::pane_editor = pane;

    EXPECT_FALSE(debug::pane_row_deco(source, 0).has_value());
    EXPECT_FALSE(debug::pane_row_deco(nullptr, 0).has_value());
    EXPECT_FALSE(debug::pane_row_deco(pane, -1).has_value());
    EXPECT_FALSE(debug::pane_row_deco(pane, 2).has_value());
    ASSERT_TRUE(debug::pane_row_deco(pane, 0).has_value());
    EXPECT_EQ(debug::pane_row_deco(pane, 0)->kind, debug::Pane_Row_Kind::Toolbar);
    std::optional<debug::Pane_Row_Deco> d = debug::pane_row_deco(pane, 1);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->kind, debug::Pane_Row_Kind::Local);
    EXPECT_EQ(d->expander, debug::expander_collapsed);
    EXPECT_EQ(d->flags, debug::row_selected_frame | debug::row_fetching);
    // The guide count comes from the depth of the row, which is 2.
    EXPECT_EQ(d->guide_count, 2);
    EXPECT_EQ(d->expander_col, 7);
    EXPECT_EQ(d->guide_col, 3);

    // The rows are still filled here, so the empty answer is due to the pane pointer alone.
    debug::pane_editor = nullptr;
    EXPECT_FALSE(debug::pane_row_deco(pane, 1).has_value());
    debug::pane_rows().clear();
}

} // namespace
