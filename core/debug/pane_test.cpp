/*
 * Checks the [debug] pane through its visible results: buffer text, row records, hit zones, colour
 * spans and cursor line. A test sets up session state with the debug_test helpers, builds the pane
 * with open_pane() and compares what it reads back. Rows, text lines and cursor positions share
 * one line numbering, so an index found by searching the text also addresses pane_rows(). After a
 * test changes locals, output or a collapsed section, it runs a refresh before reading again,
 * because the text is a snapshot of the last rebuild.
 */
#include "core/debug/pane_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/debug/session.h"
#include "core/debug/test_support.h"
#include "core/debug/value_view.h"
#include "core/editor/editor.h"
#include "core/panetree/tree_test_support.h"
#include "core/syntax/lex.h"

namespace {

using debug::Hit_Zone;
using debug::Pane_Row_Kind;

using debug_test::Local;

// The client stays null in tests that never call paused(), and TearDown hands it on as it is. The
// text and cursor helpers dereference pane_editor, so open_pane() must have succeeded before they
// are called.
struct Pane : panetree_test::Tree_Test {
    debug::Client* c = nullptr;

    void SetUp() override {
        Tree_Test::SetUp();
        // The pane's state is in globals that outlive a test. section_open even survives sessions,
        // so a section collapsed in one test could otherwise still be collapsed in the next.
        debug_test::reset_pane_globals();
    }
    void TearDown() override {
        // Teardown runs in the reverse order of setup: the session ends while the pane tree still
        // exists.
        debug_test::end_session(c);
        Tree_Test::TearDown();
    }
    // A paused session whose top frame is main in /src/t.c at line 2.
    void paused(std::vector<debug::Frame> frames = {}) {
        if (frames.empty()) {
            frames.push_back(debug::Frame{});
            frames[0].id = 1;
            frames[0].name = "main";
            frames[0].file = "/src/t.c";
            // Frame lines count from 0 but the pane prints them from 1, so this frame is shown as
            // t.c:2.
            frames[0].line = 1;
        }
        c = debug_test::start_paused(std::move(frames));
    }
    void locals(const std::vector<Local>& list) { debug_test::set_locals(list); }
    // Splits a copy of the buffer text at newlines. The piece after the last newline is kept even
    // when empty, so n newlines give n + 1 entries and entry i is pane line i.
    std::vector<std::string> lines() {
        std::string text(editor::_rope_text(debug::pane_editor->rope));
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(text.substr(at, nl - at));
        out.push_back(text.substr(at));
        return out;
    }
    int64_t cursor_line() { return debug::pane_editor->cursor->line; }
    void put_cursor(int64_t line) {
        buffer::cursor_set(debug::pane_editor->cursor, debug::pane_editor->rope, line, 0, true);
    }
    // Returns the first line containing the text, or -1. Since it matches substrings from the top
    // down, callers add a blank or an equals sign to a short name to avoid hitting an earlier
    // line.
    int64_t row_of(std::string_view text) {
        std::vector<std::string> l = lines();
        for (size_t i = 0; i < l.size(); ++i)
            if (l[i].find(text) != std::string::npos) return int64_t(i);
        return -1;
    }
};

const std::string dash = "\xE2\x80\x94";
const std::string ellipsis = "\xE2\x80\xA6";

// The four section headers stay even with nothing to show, each followed by one placeholder row,
// and here they carry no counts.
TEST_F(Pane, WithoutASessionEverySectionSaysSo) {
    ASSERT_NE(debug::open_pane(), nullptr);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "                   no session",
                           "   Stack",
                           "   (not paused)",
                           "   Variables",
                           "   (not paused)",
                           "   Watches",
                           "   (none " + dash + " `:watch <expr>` to add)",
                           "   Output",
                           "   (no output)",
                       }));
    EXPECT_EQ(debug::pane_editor->picker, editor::PickerKind::Debug);
    EXPECT_EQ(debug::pane_editor->mode, editor::Mode::Results);
    EXPECT_EQ(editor::editor_path(debug::pane_editor), "[debug]");
    EXPECT_EQ(panetree::focused_editor(), panetree::leaf_active_editor(tab().focus))
        << "opening the pane leaves the focus";
}

TEST_F(Pane, APausedSessionShowsItsStackLocalsWatchesAndOutput) {
    // This frame has no file, so its row ends after the name and gets row_frame_without_source.
    debug::Frame lib;
    lib.id = 2;
    lib.name = "__libc_start_call_main";
    std::vector<debug::Frame> frames(2);
    frames[0].id = 1, frames[0].name = "main", frames[0].file = "/src/t.c", frames[0].line = 1;
    frames[1] = std::move(lib);
    paused(std::move(frames));
    const std::string v40(40, 'v');
    // In pt the 7 gives the local children, which makes its row expandable; in x the final 1 is
    // the depth, which places it as a child under pt.
    locals({{"a", "3", "int"},
            {"msg", "one\ntwo", "char *"},
            {"pt", "{...}", "point", 7},
            {"x", "1", "int", 0, 1},
            {"long", v40, ""}});
    // The watch is added without a client and its result is written straight into the record, so
    // the row has a value although nothing evaluated the expression.
    debug::add_watch(nullptr, "a+1");
    debug::watches()[0].value = "4";
    debug::watches()[0].type = "int";
    // Output drops the control byte but keeps the tab as a real tab, while the newline in msg is
    // written as a backslash and an n. The final newline ends the second line and does not start a
    // third.
    debug::_append_log_output(c, "hello\x01\tworld\nbye\n");
    ASSERT_NE(debug::open_pane(), nullptr);
    // The value limit is the longest value (40 bytes): cut to 35 bytes and an ellipsis.
    std::string cut = std::string(35, 'v') + ellipsis;
    // Locations start two columns after the longest function name: names begin at column 9 and
    // __libc_start_call_main has 22 characters, so t.c:2 is at 9 + 22 + 2 = 33. Locals at depth 0
    // are padded to the longest name, long, whereas the child x has a wider name column of its
    // own.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "                   paused " + dash + " breakpoint",
                           "   Stack (2)",
                           "     #0  main                    t.c:2",
                           "     #1  __libc_start_call_main",
                           "   Variables (frame #0 main)",
                           "     a    = 3 (int)",
                           "     msg  = one\\ntwo (char *)",
                           "     pt   = {...} (point)",
                           "       x                = 1 (int)",
                           "     long = " + cut,
                           "   Watches (1)",
                           "   1.     a+1 = 4 (int)",
                           "   Output (2 lines)",
                           "hello\tworld",
                           "bye",
                       }));
    const auto& rows = debug::pane_rows();
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows[2].flags, debug::row_selected_frame);
    EXPECT_EQ(rows[3].flags, debug::row_frame_without_source);
    EXPECT_EQ(rows[7].expander, debug::expander_collapsed) << "pt has children";
    EXPECT_EQ(rows[8].depth, 1);
    // Column 3 is also where the chevron slot of pt begins, so the guide runs down from the
    // parent's expander.
    EXPECT_EQ(rows[8].guide_col, 3);
    EXPECT_EQ(rows[13].index, 0) << "output lines are numbered from the first kept line";
    EXPECT_EQ(rows[14].index, 1);
    // The identity hash of the local "a" at depth 0, worked out by hand from the FNV-1a steps.
    EXPECT_EQ(rows[5].name_hash, ((2166136261u ^ 'a') * 16777619u ^ 0u) * 16777619u);
    // An empty name has no bytes to mix in, which leaves just the depth step: (2166136261 ^ 0) *
    // 16777619 modulo 2^32 is 84696351.
    EXPECT_EQ(debug::_name_hash("", 0), 84696351u);
}

TEST_F(Pane, ElevenWatchesAreNumberedRightAligned) {
    for (int i = 0; i < 11; ++i) debug::add_watch(nullptr, "w" + std::to_string(i));
    ASSERT_NE(debug::open_pane(), nullptr);
    std::vector<std::string> l = lines();
    // The number field is as wide as the highest number needs. With eleven watches 1. gets an
    // extra blank in front, while 11. fills columns 3 to 5, which the extra span below confirms.
    int64_t first = row_of("Watches (11)") + 1;
    EXPECT_EQ(l[size_t(first)].substr(0, 6), "    1.");
    EXPECT_EQ(l[size_t(first + 10)].substr(0, 6), "   11.");
    EXPECT_EQ(debug::pane_rows()[size_t(first + 10)].extra_start, 3);
    EXPECT_EQ(debug::pane_rows()[size_t(first + 10)].extra_len, 3);
}

TEST_F(Pane, TextRoutines) {
    std::pmr::memory_resource* m = std::pmr::get_default_resource();
    EXPECT_EQ(debug::_oneline("a\tb\rc\nd\x01\x7f", m), "a\\tb\\rc\\nd");
    EXPECT_EQ(debug::_oneline("plain", m), "plain");
    // The limit governs the bytes kept, not the size of the result: limit 4 keeps 3 bytes and adds
    // a 3-byte ellipsis, 6 in total. Text of exactly 4 bytes is left alone.
    EXPECT_EQ(std::string(debug::_truncate_value("abcdef", 4, m)), "abc" + ellipsis);
    EXPECT_EQ(debug::_truncate_value("abcd", 4, m), "abcd");
    EXPECT_EQ(debug::_truncate_value("abcdef", 0, m), "abcdef");
    // Escapes lengthen the text past a limit computed from the raw lengths.
    EXPECT_EQ(std::string(debug::_truncate_value("a\nb", 3, m)), "a\\" + ellipsis);
    // The cases fix which test wins. Failure comes before the value's form, an empty value gives 0
    // even with children, and a function pointer type turns 0x1 into 7 where an untyped 0x10 gives
    // 5. A bare 0x without digits counts as an ordinary number, and a minus sign needs a digit
    // after it.
    struct Case {
        const char *value, *type;
        bool failed, children;
        int want;
    } cases[] = {
        {"x", "", true, false, 8},
        {"", "int", false, true, 0},
        {"0x1", "int (*)(int)", false, false, 7},
        {"\"s\"", "", false, false, 1},
        {"'c'", "", false, false, 1},
        {"[1]", "", false, false, 6},
        {"true", "", false, false, 3},
        {"NULL", "", false, false, 4},
        {"0x10", "", false, false, 5},
        {"0x", "", false, false, 2},
        {"-5", "", false, false, 2},
        {"-x", "", false, false, 0},
        {"pt", "", false, true, 6},
        {"pt", "", false, false, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(debug::_value_class(k.value, k.type, k.failed, k.children), k.want)
            << k.value << " " << k.type;
}

TEST_F(Pane, HitTestByZone) {
    paused();
    locals({{"pt", "{...}", "point", 7}, {"a", "3", "int"}});
    ASSERT_NE(debug::open_pane(), nullptr);
    editor::Editor* e = debug::pane_editor;
    // The Variables header also contains #0, but the stack comes first, so the search finds the
    // frame row. The two blanks after a match its padding to the width of pt.
    int64_t frame = row_of("#0"), pt = row_of("pt "), a = row_of("a  "), header = row_of("Stack");
    struct Case {
        int64_t column, line;
        int clicks;
        Hit_Zone want;
    } cases[] = {
        {0, 0, 1, Hit_Zone::Select},        {1, 0, 1, Hit_Zone::Btn_Continue},
        {6, 0, 1, Hit_Zone::Btn_Step_Over}, {7, 0, 1, Hit_Zone::Btn_Step_In},
        {11, 0, 1, Hit_Zone::Btn_Step_Out}, {13, 0, 1, Hit_Zone::Btn_Restart},
        {18, 0, 1, Hit_Zone::Btn_Stop},     {19, 0, 1, Hit_Zone::Select},
        {8, header, 1, Hit_Zone::Expander}, {3, frame, 1, Hit_Zone::Activate},
        {3, pt, 1, Hit_Zone::Expander},     {4, pt, 1, Hit_Zone::Expander},
        {5, pt, 1, Hit_Zone::Select},       {5, pt, 2, Hit_Zone::Value},
        {3, a, 1, Hit_Zone::Select},        {3, a, 2, Hit_Zone::Value},
        {0, 99, 1, Hit_Zone::None},
    };
    for (const Case& k : cases)
        EXPECT_EQ(debug::pane_hit_test(e, k.column, k.line, k.clicks), k.want)
            << k.column << "," << k.line;
    // The same position is Continue in the pane, so None here comes from the editor alone.
    EXPECT_EQ(debug::pane_hit_test(focused(), 1, 0, 1), Hit_Zone::None) << "another editor";
}

TEST_F(Pane, ColourSpansOfAFrameAndAVariable) {
    paused();
    locals({{"s", "\"hi\"", "char *"}});
    debug::add_watch(nullptr, "s");
    debug::watches()[0].value = "\"hi\"";
    ASSERT_NE(debug::open_pane(), nullptr);
    using K = syntax::Span_Kind;
    auto spans = [&](int64_t line) {
        syntax::Span out[4];
        int32_t n = -1;
        std::string text = lines()[size_t(line)];
        EXPECT_TRUE(
            debug::pane_row_spans(debug::pane_editor, line, int64_t(text.size()), out, 4, &n));
        return std::vector<syntax::Span>(out, out + n);
    };
    int64_t frame = row_of("#0"), local = row_of("s = "), watch = row_of("1.");
    // Span ends are exclusive, so main covers bytes 9 to 12. The parentheses around a type are
    // left uncoloured: in the local below, the opening one is at 14 and the type span starts at
    // 15.
    EXPECT_EQ(spans(frame),
              (std::vector<syntax::Span>{{9, 13, K::Function}, {15, 20, K::Comment}}));
    EXPECT_EQ(spans(local), (std::vector<syntax::Span>{
                                {5, 6, K::Text}, {9, 13, K::String}, {15, 21, K::Comment}}));
    EXPECT_EQ(spans(watch)[0], (syntax::Span{3, 5, K::Number})) << "the watch number first";
    syntax::Span out[4];
    // Starting from 7 shows that the call itself resets the count to 0 when it returns false.
    int32_t n = 7;
    EXPECT_FALSE(debug::pane_row_spans(focused(), 0, 5, out, 4, &n));
    EXPECT_EQ(n, 0);
}

TEST_F(Pane, HeadersCollapseAndTheCursorStaysOnThem) {
    paused();
    locals({{"a", "3", "int"}, {"b", "4", "int"}});
    ASSERT_NE(debug::open_pane(), nullptr);
    int64_t header = row_of("Variables");
    put_cursor(header);
    // Activating a header and toggling it both flip its section: this call collapses Variables and
    // the toggle further down opens it again. The header keeps its line number because nothing
    // above it changes.
    ASSERT_TRUE(debug::pane_activate_row(debug::pane_editor, header));
    debug::_refresh_pane();
    EXPECT_EQ(row_of("a = 3"), -1);
    EXPECT_EQ(cursor_line(), header);
    EXPECT_EQ(lines()[size_t(header)], "   Variables (frame #0 main)");
    debug::pane_toggle_expand(debug::pane_editor, header);
    debug::_refresh_pane();
    EXPECT_NE(row_of("a = 3"), -1);
    EXPECT_EQ(cursor_line(), header);
}

TEST_F(Pane, TheCursorFollowsALocalOfTheSameNameAfterAStep) {
    paused();
    locals({{"a", "1", "int"}, {"count", "3", "int"}});
    ASSERT_NE(debug::open_pane(), nullptr);
    put_cursor(row_of("count"));
    debug::_refresh_pane();
    // A step gives new rows with new ids, one more local above.
    locals({{"z", "0", "int"}, {"a", "1", "int"}, {"count", "4", "int"}});
    debug::_refresh_pane();
    EXPECT_EQ(cursor_line(), row_of("count = 4"));
}

TEST_F(Pane, FollowModeKeepsTheCursorOnTheLastOutputRow) {
    paused();
    debug::_append_log_output(c, "one\ntwo\n");
    ASSERT_NE(debug::open_pane(), nullptr);
    // Output is the last section, so the last line of the buffer is the newest output row.
    int64_t last = int64_t(lines().size()) - 1;
    put_cursor(last);
    debug::_refresh_pane();
    debug::_append_log_output(c, "three\n");
    debug::_refresh_pane();
    EXPECT_EQ(lines()[size_t(cursor_line())], "three");
    // Elsewhere, new output does not move the cursor.
    put_cursor(1);
    debug::_refresh_pane();
    debug::_append_log_output(c, "four\n");
    debug::_refresh_pane();
    EXPECT_EQ(cursor_line(), 1);
}

TEST_F(Pane, OnlyTheLast2000OutputLinesAreRowsNumberedAbsolutely) {
    paused();
    std::string out;
    for (int i = 0; i < 2005; ++i) out += "line " + std::to_string(i) + "\n";
    debug::_append_log_output(c, out);
    ASSERT_NE(debug::open_pane(), nullptr);
    std::vector<std::string> l = lines();
    int64_t header = row_of("Output (2005 lines)");
    ASSERT_GE(header, 0);
    EXPECT_EQ(int64_t(l.size()) - header - 1, 2000);
    EXPECT_EQ(l[size_t(header + 1)], "line 5");
    EXPECT_EQ(debug::pane_rows()[size_t(header + 1)].index, 5);
}

TEST_F(Pane, TheValueViewFindsItsLocalAgainByPathAndSaysWhenItIsGone) {
    paused();
    locals({{"pt", "{...}", "point", 7}, {"x", "1", "int", 0, 1}});
    ASSERT_NE(debug::open_pane(), nullptr);
    int64_t x = row_of("x ");
    ASSERT_TRUE(debug::open_value_view(debug::pane_editor, x));
    ASSERT_NE(debug::value_editor, nullptr);
    EXPECT_EQ(std::string(editor::_rope_text(debug::value_editor->rope)),
              "x : int  (1 bytes)\n\n1");
    // Unlike open_pane(), opening a value moves the focus to the new view.
    EXPECT_EQ(panetree::focused_editor(), debug::value_editor);
    // After a step the ids are new but the path pt.x is the same.
    locals({{"pt", "{...}", "point", 7}, {"x", "two\nlines", "", 0, 1}});
    debug::refresh_panes();
    EXPECT_EQ(std::string(editor::_rope_text(debug::value_editor->rope)),
              "x  (9 bytes)\n\ntwo\nlines");
    // With pt gone the path leads nowhere. The view stays open and keeps the name, but loses size
    // and type.
    locals({{"other", "1", "int"}});
    debug::refresh_panes();
    EXPECT_EQ(std::string(editor::_rope_text(debug::value_editor->rope)),
              "x\n\n(not in scope in the current frame)");
    EXPECT_FALSE(debug::open_value_view(debug::pane_editor, 0)) << "the toolbar has no value";
}

TEST_F(Pane, UnregisteringShowsSessionEndedWithTheStashedOutput) {
    paused();
    debug::_append_log_output(c, "kept\n");
    ASSERT_NE(debug::open_pane(), nullptr);
    // Unregistering rebuilds the pane itself, so the lines are read without a refresh; registering
    // the next session below is followed by an explicit one.
    debug::session_unregister();
    std::vector<std::string> l = lines();
    EXPECT_EQ(l[0], "                   session ended");
    EXPECT_EQ(l.back(), "kept");
    // A new session's pane shows only its own output.
    debug::Client* next = debug::create();
    debug::session_register(next);
    debug::_refresh_pane();
    EXPECT_EQ(lines().back(), "   (no output)");
    // The registration is cleared before the client is destroyed, so no destroyed client is left
    // registered when TearDown runs.
    debug::session_register(nullptr);
    debug::destroy(next);
}

} // namespace
