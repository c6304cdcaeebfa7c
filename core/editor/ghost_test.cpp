/*
 * Checks the suggestion's whole life on small editors: setting and trimming, validity at the
 * anchor, accepting all or part, typing through it, and dropping it on other commands. The
 * fixture's helpers place the cursor and wrap the two bookkeeping calls around either a simulated
 * character insert or no work at all, so the command executor is not involved. The AI hooks are
 * replaced by counters. Since the source setting, hooks and counters are process-wide, they are
 * reset after each test.
 */
#include "core/editor/ghost.h"

#include <gtest/gtest.h>

#include <string>

#include "core/buffer/cursor.h"
#include "core/editor/editor_test_support.h"

using editor::Command;
using editor_test::Editor_Ptr;
using editor_test::text_of;

namespace {

// Kept outside the fixture because the hooks are plain function pointers: a lambda that captured a
// fixture member could not be assigned to them.
int schedule_calls = 0;
int cancel_calls = 0;

// An editor in Insert mode with the cursor at (line, col), and the process-wide suggestion
// settings put back after each test.
class Ghost : public ::testing::Test {
  protected:
    void TearDown() override {
        editor::inline_suggestions = editor::Inline_Suggestions::Off;
        editor::ghost_schedule_hook = nullptr;
        editor::ghost_cancel_hook = nullptr;
        schedule_calls = 0;
        cancel_calls = 0;
    }
    // Leaves the suggestion and its anchor alone, so a second call with another position makes a
    // suggestion stale without clearing it.
    static void at(editor::Editor* e, int64_t line, int64_t col) {
        e->mode = editor::Mode::Insert;
        buffer::cursor_set(e->cursor, e->rope, line, col, false);
    }
    static int64_t offset(editor::Editor* e) { return buffer::cursor_offset(e->cursor, e->rope); }
    // InsertChar as the executor runs it, with the bookkeeping on both sides.
    static void type(editor::Editor* e, char32_t rune, std::string_view bytes) {
        // The match has to be worked out before the insert moves the cursor off the anchor;
        // afterwards ghost_valid would be false and the answer 0.
        int64_t consumed = editor::ghost_before_command(e, Command::InsertChar, rune);
        editor_test::insert(e, offset(e), bytes);
        // Columns count bytes, so é advances the cursor by 2. This suits text without line feeds,
        // as the line is not changed.
        e->cursor->col += static_cast<int64_t>(bytes.size());
        editor::ghost_after_command(e, Command::InsertChar, true, consumed);
    }
    // Performs no command: text and cursor stay put, and only the effect of the bookkeeping on
    // suggestion, generation and hooks shows. A test that needs a moved cursor calls at() first.
    static void run(editor::Editor* e, Command c, bool edit = false) {
        int64_t consumed = editor::ghost_before_command(e, c, 0);
        editor::ghost_after_command(e, c, edit, consumed);
    }
};

} // namespace

TEST_F(Ghost, SetKeepsAtMost512BytesOnACharacterStart) {
    Editor_Ptr e("ab\ncd");
    at(e, 1, 1);
    editor::editor_set_ghost(e, std::string(600, 'x'), editor::Ghost_Command);
    EXPECT_EQ(e->ghost.len, 512);
    // "ab\n" takes 3 bytes and the column adds 1, so the anchor is 4.
    EXPECT_EQ(e->ghost_anchor, 4);
    EXPECT_EQ(e->ghost_kind, editor::Ghost_Command);

    // A character across the 512th byte is left out whole.
    std::string cut = std::string(511, 'y') + "\xC3\xA9" + "zz";
    editor::editor_set_ghost(e, cut, editor::Ghost_Ai);
    EXPECT_EQ(e->ghost.view(), cut.substr(0, 511));
    // Here é fills bytes 511 and 512 exactly, so it is kept and only "zz" is cut.
    std::string fits = std::string(510, 'y') + "\xC3\xA9" + "zz";
    editor::editor_set_ghost(e, fits, editor::Ghost_Ai);
    EXPECT_EQ(e->ghost.view(), fits.substr(0, 512));

    // The kind passed with an empty text is ignored: the suggestion ends up with Ghost_None.
    editor::editor_set_ghost(e, "", editor::Ghost_Ai);
    EXPECT_EQ(e->ghost.len, 0);
    EXPECT_EQ(e->ghost_anchor, 0);
    EXPECT_EQ(e->ghost_kind, editor::Ghost_None);
    // Passes if it returns at all; a null editor is ignored.
    editor::editor_set_ghost(nullptr, "x", 1);
}

TEST_F(Ghost, ValidOnlyAtTheAnchor) {
    Editor_Ptr e("hello world");
    at(e, 0, 5);
    editor::editor_set_ghost(e, "!", editor::Ghost_Script);
    EXPECT_TRUE(editor::ghost_valid(e));
    // Moving away makes the suggestion invalid but does not erase it, which is why coming back to
    // column 5 below revives it.
    at(e, 0, 2);
    EXPECT_FALSE(editor::ghost_valid(e));
    EXPECT_FALSE(editor::ghost_accept(e));
    // Neither call reports anything, so the unchanged text is the proof that a stale suggestion is
    // not inserted.
    editor::ghost_accept_word(e);
    editor::ghost_accept_line(e);
    EXPECT_EQ(text_of(e), "hello world");
    at(e, 0, 5);
    EXPECT_TRUE(editor::ghost_valid(e));
}

TEST_F(Ghost, AcceptWhole) {
    Editor_Ptr e("int x\n");
    at(e, 0, 5);
    editor::editor_set_ghost(e, " = f(1);", editor::Ghost_Lsp);
    int64_t count = e->edit_count;
    ASSERT_TRUE(editor::ghost_accept(e));
    EXPECT_EQ(text_of(e), "int x = f(1);\n");
    // The suggestion is 8 bytes long and was anchored at column 5, hence 13.
    EXPECT_EQ(e->cursor->col, 13);
    EXPECT_TRUE(e->modified);
    // One accept counts as one edit, however many bytes it inserts.
    EXPECT_EQ(e->edit_count, count + 1);
    EXPECT_EQ(e->ghost.len, 0);
    EXPECT_EQ(e->ghost_kind, editor::Ghost_None);
    EXPECT_FALSE(editor::ghost_accept(e));
}

TEST_F(Ghost, AcceptingLinesLeavesTheCursorOnARealPosition) {
    Editor_Ptr e("if (a) {\n}\n");
    at(e, 0, 8);
    editor::editor_set_ghost(e, "\n    call();\n    more", editor::Ghost_Ai);
    ASSERT_TRUE(editor::ghost_accept(e));
    EXPECT_EQ(text_of(e), "if (a) {\n    call();\n    more\n}\n");
    EXPECT_EQ(e->cursor->line, 2);
    EXPECT_EQ(e->cursor->col, 8);
    EXPECT_EQ(offset(e), 29);

    // The view follows the cursor down.
    Editor_Ptr small("");
    small->cursor->height = 3;
    at(small, 0, 0);
    editor::editor_set_ghost(small, "\n\n\n\n\nend", editor::Ghost_Ai);
    ASSERT_TRUE(editor::ghost_accept(small));
    EXPECT_EQ(small->cursor->line, 5);
    EXPECT_EQ(small->cursor->col, 3);
    EXPECT_EQ(small->cursor->top, 3);
}

TEST_F(Ghost, AcceptWordAndLine) {
    // An empty rest means that the whole suggestion went in, and the checks below then expect the
    // kind to be reset.
    struct Part_Case {
        const char* name;
        const char* ghost;
        bool by_line;
        const char* inserted;
        const char* rest;
    };
    const Part_Case cases[] = {
        {"identifier before a parenthesis", "foo(bar)", false, "foo", "(bar)"},
        {"starts with a parenthesis: whole", "(x) y", false, "(x) y", ""},
        {"two blanks before a word", "  foo", false, "  ", "foo"},
        {"identifier and one blank", "foo bar", false, "foo ", "bar"},
        {"identifier and a tab", "foo\tbar", false, "foo\t", "bar"},
        {"word and blanks to the end: whole", "foo  ", false, "foo  ", ""},
        {"one line: whole", "one two", true, "one two", ""},
        {"two lines: the first with its line feed", "one\ntwo", true, "one\n", "two"},
        {"ends in a line feed: whole", "one\n", true, "one\n", ""},
    };
    for (const Part_Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two bytes before the cursor give a nonzero anchor, so offsets that forgot the
        // starting position would show.
        Editor_Ptr e("> ");
        at(e, 0, 2);
        editor::editor_set_ghost(e, c.ghost, editor::Ghost_Ai);
        if (c.by_line)
            editor::ghost_accept_line(e);
        else
            editor::ghost_accept_word(e);
        EXPECT_EQ(text_of(e), std::string("> ") + c.inserted);
        EXPECT_EQ(e->ghost.view(), c.rest);
        EXPECT_EQ(offset(e), 2 + static_cast<int64_t>(std::string_view(c.inserted).size()));
        // The first byte is the terminator when nothing should be left. With a remainder, it must
        // be valid at the new cursor and keep its kind, so that another accept can follow.
        if (*c.rest) {
            EXPECT_TRUE(editor::ghost_valid(e));
            EXPECT_EQ(e->ghost_kind, editor::Ghost_Ai);
        } else {
            EXPECT_EQ(e->ghost_kind, editor::Ghost_None);
        }
    }
}

// Three accepts walk through "a\nb\nc": the first takes "a\n" and anchors at 2, the second takes
// "b\n" and anchors at 4, and the third finds no line feed and takes "c" whole.
TEST_F(Ghost, AcceptLineThenRestAtTheNewLine) {
    Editor_Ptr e("");
    at(e, 0, 0);
    editor::editor_set_ghost(e, "a\nb\nc", editor::Ghost_Command);
    editor::ghost_accept_line(e);
    EXPECT_EQ(e->cursor->line, 1);
    EXPECT_EQ(e->cursor->col, 0);
    EXPECT_EQ(e->ghost_anchor, 2);
    editor::ghost_accept_line(e);
    editor::ghost_accept_line(e);
    EXPECT_EQ(text_of(e), "a\nb\nc");
    EXPECT_EQ(e->cursor->line, 2);
    EXPECT_EQ(e->cursor->col, 1);
    EXPECT_EQ(e->ghost.len, 0);
}

TEST_F(Ghost, TypingThroughConsumes) {
    Editor_Ptr e("x");
    at(e, 0, 1);
    // Five bytes but three characters, so the typing below takes off 2, 1 and 2 bytes. The
    // remainder must be valid after each, or the next character would drop it instead of matching.
    editor::editor_set_ghost(e, "\xC3\xA9t\xC3\xA9", editor::Ghost_Lsp);
    type(e, U'\u00E9', "\xC3\xA9");
    EXPECT_EQ(e->ghost.view(), "t\xC3\xA9");
    EXPECT_TRUE(editor::ghost_valid(e));
    type(e, U't', "t");
    type(e, U'\u00E9', "\xC3\xA9");
    EXPECT_EQ(text_of(e), "x\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(e->ghost.len, 0);
    EXPECT_EQ(e->ghost_kind, editor::Ghost_None);
}

TEST_F(Ghost, AnyOtherCommandDrops) {
    struct Drop_Case {
        const char* name;
        Command command;
        char32_t rune;
        bool kept;
    };
    const Drop_Case cases[] = {
        {"a different character", Command::InsertChar, U'q', false},
        {"a control rune", Command::InsertChar, U'\t', false},
        {"a motion", Command::MoveLeft, 0, false},
        {"backspace", Command::InsertBackspace, 0, false},
        {"none", Command::None, 0, true},
        {"entering Insert", Command::EnterInsert, 0, true},
        {"entering Insert after", Command::EnterInsertAfter, 0, true},
        {"entering Insert above", Command::EnterInsertNewAbove, 0, true},
        {"entering Insert at the first non-blank", Command::EnterInsertFirstNonBlank, 0, true},
        {"accepting whole", Command::InsertTab, 0, true},
        {"accepting a word", Command::GhostAcceptWord, 0, true},
        {"accepting a line", Command::GhostAcceptLine, 0, true},
    };
    for (const Drop_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor_Ptr e("ab");
        at(e, 0, 2);
        // Starts with a tab on purpose: the control rune case would match byte for byte, and is
        // turned down only because runes below 32 never count as typing through.
        editor::editor_set_ghost(e, "\tcd", editor::Ghost_Lsp);
        // The answer is 0 for kept and dropped suggestions alike, so the length has to tell them
        // apart.
        EXPECT_EQ(editor::ghost_before_command(e, c.command, c.rune), 0);
        EXPECT_EQ(e->ghost.len > 0, c.kept);
        if (!c.kept) {
            EXPECT_EQ(e->ghost_anchor, 0);
            EXPECT_EQ(e->ghost_kind, editor::Ghost_None);
        }
    }
    // A character that matches a suggestion not at the cursor drops it too.
    Editor_Ptr e("ab");
    at(e, 0, 2);
    editor::editor_set_ghost(e, "cd", editor::Ghost_Lsp);
    // The rune below equals the first byte of the suggestion, but the anchor is 2 and the cursor
    // is at 0, so no match is tried.
    at(e, 0, 0);
    EXPECT_EQ(editor::ghost_before_command(e, Command::InsertChar, U'c'), 0);
    EXPECT_EQ(e->ghost.len, 0);
}

TEST_F(Ghost, EnteringInsertReanchors) {
    Editor_Ptr e("abc");
    at(e, 0, 1);
    editor::editor_set_ghost(e, "zz", editor::Ghost_Command);
    // Stands in for the move that a command entering Insert may make; the anchor is still 1 here.
    at(e, 0, 3);
    run(e, Command::EnterInsertAfter);
    EXPECT_EQ(e->ghost_anchor, 3);
    EXPECT_TRUE(editor::ghost_valid(e));
}

TEST_F(Ghost, GenerationAndHooksWhileSuggestionsComeFromTheAi) {
    Editor_Ptr e("ab");
    at(e, 0, 2);
    // Without captures, both lambdas convert to the function pointers the slots hold.
    editor::ghost_schedule_hook = [](editor::Editor*) { ++schedule_calls; };
    editor::ghost_cancel_hook = [] { ++cancel_calls; };

    int64_t gen = e->ghost_generation;
    // The hooks are set but the source is still Off, so this shows that a filled slot is not
    // enough to schedule anything.
    run(e, Command::MoveLeft);
    type(e, U'x', "x");
    EXPECT_EQ(e->ghost_generation, gen); // off: nothing counts, nothing is scheduled
    EXPECT_EQ(schedule_calls, 0);

    editor::inline_suggestions = editor::Inline_Suggestions::Ai;
    run(e, Command::MoveLeft);
    EXPECT_EQ(e->ghost_generation, gen + 1);
    EXPECT_EQ(schedule_calls, 0); // not an edit
    // There is no suggestion to match, so nothing is consumed and the edit in Insert mode asks for
    // a new one.
    type(e, U'y', "y");
    EXPECT_EQ(e->ghost_generation, gen + 2);
    EXPECT_EQ(schedule_calls, 1);
    // Passed as edits, yet they neither count nor schedule: accepting is excluded before the edit
    // flag is looked at.
    for (Command c : {Command::InsertTab, Command::GhostAcceptWord, Command::GhostAcceptLine})
        run(e, c, true);
    EXPECT_EQ(e->ghost_generation, gen + 2);
    EXPECT_EQ(schedule_calls, 1);

    // Typing through the suggestion cancels the request in flight instead of scheduling one.
    editor::editor_set_ghost(e, "zw", editor::Ghost_Ai);
    // One byte is consumed, so the cancel hook runs and scheduling is skipped, while the
    // generation still goes up.
    type(e, U'z', "z");
    EXPECT_EQ(e->ghost.view(), "w");
    EXPECT_EQ(cancel_calls, 1);
    EXPECT_EQ(schedule_calls, 1);
    EXPECT_EQ(e->ghost_generation, gen + 3);

    // Outside Insert mode an edit schedules nothing.
    e->mode = editor::Mode::Normal;
    // Shows that the generation and the schedule are separate: the count rises to gen + 4 although
    // the mode keeps the hook from running.
    run(e, Command::DeleteLine, true);
    EXPECT_EQ(schedule_calls, 1);
    EXPECT_EQ(e->ghost_generation, gen + 4);
}

TEST_F(Ghost, ConsumeEdges) {
    Editor_Ptr e("");
    at(e, 0, 0);
    editor::editor_set_ghost(e, "abc", editor::Ghost_Command);
    // Zero returns at once, 4 is more than the 3 bytes held and changes nothing, and 3 empties the
    // suggestion and resets its kind.
    editor::ghost_consume(e, 0);
    EXPECT_EQ(e->ghost.view(), "abc");
    editor::ghost_consume(e, 4);
    EXPECT_EQ(e->ghost.view(), "abc");
    editor::ghost_consume(e, 3);
    EXPECT_EQ(e->ghost.len, 0);
    EXPECT_EQ(e->ghost_kind, editor::Ghost_None);
}
