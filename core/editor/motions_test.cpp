/*
 * Checks cursor motions and the word, completion and column queries on small marked texts, where
 * `|` is the view cursor, `^` a secondary cursor and `@` the other end of a selection. The table
 * tests wrap motions, finds and repeats as Op values; run plays a case's list on one editor and
 * compares the rendered text, cursors included, with the expected string. The last find is kept on
 * the editor, so a repeat depends on a find made earlier in the same case. The other tests call
 * the functions directly and look at offsets, modes or editor fields.
 */
#include "core/editor/motions.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/editor/marked_text_test_support.h"

using editor::Command;
using editor::Editor;
using editor::Mode;
using editor_test::batch;
using editor_test::Marked_Editor;
using editor_test::render_marked;

namespace {

using Op = std::function<void(Editor*)>;

// Goes through _apply_motion rather than calling m on one cursor, so a case with a `^` mark also
// shows where the secondary cursor lands.
Op motion(void (*m)(Editor*, buffer::Cursor*)) {
    return [m](Editor* e) { editor::_apply_motion(e, m); };
}
// Uses _find_char, not the single-cursor find functions, because that call also records what
// repeat needs.
Op find(Command c, char32_t rune) {
    return [c, rune](Editor* e) { editor::_find_char(e, c, rune); };
}
Op repeat(bool reverse) {
    return [reverse](Editor* e) { editor::_repeat_find(e, reverse); };
}

// The ops run in order on the same editor, so later ones see the cursors and the remembered find
// left by earlier ones.
struct Case {
    const char* name;
    const char* start;
    std::vector<Op> ops;
    const char* expected;
    Mode mode = Mode::Normal;
};

void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A fresh editor for each case keeps a remembered find from leaking into the next one; the
        // case that repeats without a find relies on this.
        Marked_Editor e(c.start, c.mode);
        // Each op gets a batch of its own, so a list of three ops is three separate steps and not
        // one combined edit.
        for (const Op& op : c.ops) batch(e, [&] { op(e); });
        EXPECT_EQ(render_marked(e), c.expected) << c.name;
    }
}

} // namespace

TEST(Motions, CharacterAndLine) {
    // Some literals are split after \xA9 because a hex escape takes in all the hex digits that
    // follow: an unsplit "\xA9b" would be read as one escape. The `l` pair shows the resting rule:
    // in "abc\nd" from offset 2 the next place is offset 3, the newline, which Insert accepts and
    // Normal refuses.
    run({
        {"h steps over a two-byte character",
         "a\xC3\xA9|b",
         {motion(editor::_move_left)},
         "a|\xC3\xA9"
         "b"},
        {"h stops at column 0", "|ab\ncd", {motion(editor::_move_left)}, "|ab\ncd"},
        {"l steps over a two-byte character",
         "a|\xC3\xA9"
         "b",
         {motion(editor::_move_right)},
         "a\xC3\xA9|b"},
        {"l never rests on the newline in Normal",
         "ab|c\nd",
         {motion(editor::_move_right)},
         "ab|c\nd"},
        {"l may pass the last character in Insert",
         "ab|c\nd",
         {motion(editor::_move_right)},
         "abc|\nd",
         Mode::Insert},
        {"$ rests on the lead byte of a three-byte character",
         "|ab\xE2\x82\xAC\nx",
         {motion(editor::_move_line_end)},
         "ab|\xE2\x82\xAC\nx"},
        {"^ skips the indentation", "  a|b", {motion(editor::_first_nonblank)}, "  |ab"},
        {"^ on a line of blanks rests on the last blank",
         "|   \nx",
         {motion(editor::_first_nonblank)},
         "  | \nx"},
        {"0", "  a|b", {motion(editor::_move_line_start)}, "|  ab"},
        {"G goes to column 0 of the last line",
         "a\nb|c\nde",
         {motion(editor::_move_file_end)},
         "a\nbc\n|de"},
        {"gg", "a\nb|c", {motion(editor::_move_file_start)}, "|a\nbc"},
    });
}

TEST(Motions, Words) {
    // Words, punctuation and blanks are three classes, and a motion stops where the class changes.
    // Both bytes of \xC3\xA9 fail is_word_byte and is_blank_byte, so `w` from "a" stops at offset
    // 1. In "abc\n" the target of `w` runs off the end to offset 4, and resting it by the Normal
    // rule brings the cursor back to 2.
    run({
        {"w stops at punctuation", "|foo.bar baz", {motion(editor::_word_forward)}, "foo|.bar baz"},
        {"w leaves punctuation", "foo|.bar baz", {motion(editor::_word_forward)}, "foo.|bar baz"},
        {"w skips blanks", "foo.|bar baz", {motion(editor::_word_forward)}, "foo.bar |baz"},
        {"w: bytes above 0x7F are punctuation",
         "|a\xC3\xA9 b",
         {motion(editor::_word_forward)},
         "a|\xC3\xA9 b"},
        {"w on the last word rests on its last character",
         "|abc\n",
         {motion(editor::_word_forward)},
         "ab|c\n"},
        {"w from the last character stays", "ab|c\n", {motion(editor::_word_forward)}, "ab|c\n"},
        {"w crosses empty lines",
         "fo|o\n\n\n  bar",
         {motion(editor::_word_forward)},
         "foo\n\n\n  |bar"},
        {"b to the first word", "  fo|o", {motion(editor::_word_backward)}, "  |foo"},
        {"b over leading blanks stops at 0", "  |foo", {motion(editor::_word_backward)}, "|  foo"},
        {"b at the start stays", "|abc", {motion(editor::_word_backward)}, "|abc"},
        {"b over punctuation", "a.,|b", {motion(editor::_word_backward)}, "a|.,b"},
        {"e to the end of the word", "|ab cd", {motion(editor::_word_end)}, "a|b cd"},
        {"e from a word end to the next", "a|b cd", {motion(editor::_word_end)}, "ab c|d"},
        {"e over trailing blanks rests on the last byte",
         "a|b  ",
         {motion(editor::_word_end)},
         "ab |"
         " "},
        {"W treats foo.bar as one WORD",
         "|foo.bar baz",
         {motion(editor::_bigword_forward)},
         "foo.bar |baz"},
        {"B", "foo.bar |baz", {motion(editor::_bigword_backward)}, "|foo.bar baz"},
        {"E", "|foo.bar baz", {motion(editor::_bigword_end)}, "foo.ba|r baz"},
        {"every cursor moves on its own",
         "|ab ^cd ef",
         {motion(editor::_word_forward)},
         "ab |cd ^ef"},
    });
}

TEST(Motions, FindOnTheLine) {
    // In "abxcx" the find lands on offset 2, the repeat on 4 and the reverse on 2 again. For the
    // adjacent till in "axbx" the match is at 1 and the resting place 0, so repeating it finds the
    // same match and does not go on to the one at 3. The surrogate case matches because
    // _encode_rune turns 0xD800 into U+FFFD, the bytes EF BF BD.
    run({
        {"f then ; then ,", "|abxcx", {find(Command::FindCharForward, 'x')}, "ab|xcx"},
        {"; repeats f", "|abxcx", {find(Command::FindCharForward, 'x'), repeat(false)}, "abxc|x"},
        {", reverses f",
         "|abxcx",
         {find(Command::FindCharForward, 'x'), repeat(false), repeat(true)},
         "ab|xcx"},
        {"adjacent t does not move", "|axbx", {find(Command::TillCharForward, 'x')}, "|axbx"},
        {"; keeps an adjacent t in place",
         "|axbx",
         {find(Command::TillCharForward, 'x'), repeat(false), repeat(false)},
         "|axbx"},
        {"t stops one character before", "|abx", {find(Command::TillCharForward, 'x')}, "a|bx"},
        {"t before a two-byte character rests on a character start",
         "|a\xC3\xA9x",
         {find(Command::TillCharForward, 'x')},
         "a|\xC3\xA9x"},
        {"T", "xab|y", {find(Command::TillCharBackward, 'a')}, "xa|by"},
        {"F", "axb|x", {find(Command::FindCharBackward, 'x')}, "a|xbx"},
        {"F never finds at the cursor", "ab|x", {find(Command::FindCharBackward, 'x')}, "ab|x"},
        {"f finds a multi-byte character",
         "|a\xC3\xA9"
         "b\xC3\xA9",
         {find(Command::FindCharForward, U'\u00E9')},
         "a|\xC3\xA9"
         "b\xC3\xA9"},
        {"f never crosses a line", "|ab\nx", {find(Command::FindCharForward, 'x')}, "|ab\nx"},
        {"f for a surrogate looks for U+FFFD",
         "|a\xEF\xBF\xBD",
         {find(Command::FindCharForward, char32_t(0xD800))},
         "a|\xEF\xBF\xBD"},
        {"f at every cursor", "|axa^axa", {find(Command::FindCharForward, 'x')}, "a|xaa^xa"},
        {"; without a find does nothing", "|axa", {repeat(false)}, "|axa"},
    });
}

TEST(Motions, FindRemembersEvenWithoutAMatch) {
    Marked_Editor e("|abc");
    // There is no `z` in the text, yet both the command and the character must be stored, so that
    // a later repeat uses this find and not an older one.
    editor::_find_char(e, Command::TillCharBackward, 'z');
    EXPECT_EQ(e->last_find, Command::TillCharBackward);
    EXPECT_EQ(e->last_find_rune, U'z');
}

TEST(Motions, ParagraphsAndBrackets) {
    // Bracket matching has to count nesting: from offset 1 in "f(a(b))" the first closing bracket,
    // at 5, belongs to the inner pair, so the partner is at 6. When no empty line follows, the
    // paragraph motion falls back to the last line.
    run({
        {"} to the next empty line",
         "|a\nb\n\nc",
         {motion(editor::_paragraph_forward)},
         "a\nb\n|\nc"},
        {"} from the last paragraph goes to the last line",
         "a\n\n|b\nc",
         {motion(editor::_paragraph_forward)},
         "a\n\nb\n|c"},
        {"a line of spaces is no boundary",
         "|a\n  \nb\n\nc",
         {motion(editor::_paragraph_forward)},
         "a\n  \nb\n|\nc"},
        {"{ from line 1", "a\n|b", {motion(editor::_paragraph_backward)}, "|a\nb"},
        {"{ to the empty line above",
         "a\n\nb\n|c",
         {motion(editor::_paragraph_backward)},
         "a\n|\nb\nc"},
        {"% to the partner", "f|(a(b))", {motion(editor::_move_matching_bracket)}, "f(a(b)|)"},
        {"% back", "f(a(b)|)", {motion(editor::_move_matching_bracket)}, "f|(a(b))"},
        {"% on a letter", "|f(a)", {motion(editor::_move_matching_bracket)}, "|f(a)"},
    });
}

TEST(Motions, CarriageReturnLineIsAParagraphBoundary) {
    Marked_Editor e("|a\nb\n\nc");
    batch(e, [&] { editor_test::insert(e, 4, "\r"); }); // loading drops carriage returns
    editor::_apply_motion(e, editor::_paragraph_forward);
    EXPECT_EQ(render_marked(e), "a\nb\n|\r\nc");
    EXPECT_TRUE(editor::_is_empty_line(e, 9));
}

TEST(Motions, WordUnderCursorAndSelections) {
    // The cursor sits at offset 5, one past the last byte, where no character lies under it; the
    // word it touches on the left is still found.
    Marked_Editor insert_end("x foo|", Mode::Insert);
    EXPECT_EQ(editor::word_under_cursor(insert_end), "foo");
    Marked_Editor on_blank("foo| bar");
    EXPECT_EQ(editor::word_under_cursor(on_blank), "");
    Marked_Editor empty("");
    EXPECT_EQ(editor::word_under_cursor(empty), "");

    Marked_Editor word("a fo|o_1 b");
    editor::editor_select_word(word);
    // The word covers offsets 2 to 6. The selection includes the character under the cursor, so
    // the cursor rests on 6 and not on the exclusive end 7.
    EXPECT_EQ(render_marked(word), "a @foo_|1 b");
    EXPECT_EQ(word->mode, Mode::Visual);

    // Starting from Results mode with a secondary cursor shows two side effects of selecting
    // everything: the origin is remembered in visual_from_results and the extra cursors are
    // dropped.
    Marked_Editor all("ab\n|cd^e", Mode::Results);
    editor::_select_all(all);
    EXPECT_EQ(render_marked(all), "@ab\ncd|e");
    EXPECT_TRUE(all->visual_from_results);
    EXPECT_TRUE(all->cursors.empty());
}

TEST(Motions, CompletionStartAndUtf16Columns) {
    Marked_Editor ident("foo.ba|", Mode::Insert);
    // The walk back from offset 6 stops at the dot at 3, so the word starts at 4.
    EXPECT_EQ(editor::completion_word_start(ident).start, 4);
    EXPECT_TRUE(editor::completion_word_start(ident).ok);

    Marked_Editor dot("foo.|", Mode::Insert);
    // No word byte precedes the cursor, so completion has a start here only if the dot is an
    // announced trigger character; the start is then the cursor itself, offset 4.
    EXPECT_FALSE(editor::completion_word_start(dot).ok);
    editor::completion_trigger_chars.bytes[0] = '.';
    editor::completion_trigger_chars.count = 1;
    EXPECT_TRUE(editor::completion_word_start(dot).ok);
    EXPECT_EQ(editor::completion_word_start(dot).start, 4);
    // The trigger list is a global shared by all editors in the process, so it is emptied again
    // for the tests that run afterwards.
    editor::completion_trigger_chars.count = 0;

    editor_test::Editor_Ptr odin("import \"core:fm\nx = \"fm", "/p/a.odin");
    // Offset 15 is the line feed after the unterminated import path, and 22 is the last byte of
    // the string on the second line. The import path does not count as a string here, while the
    // other string does for contexts 2 and 1 but not for 0.
    EXPECT_FALSE(editor::_in_comment_or_string(odin, 15, 2));
    EXPECT_TRUE(editor::_in_comment_or_string(odin, 22, 2));
    EXPECT_TRUE(editor::_in_comment_or_string(odin, 22, 1));
    EXPECT_FALSE(editor::_in_comment_or_string(odin, 22, 0));

    editor_test::Editor_Ptr emoji("a\xF0\x9F\x98\x80"
                                  "b");
    // Byte column 5 lies after "a", one UTF-16 unit, and a four-byte character, which takes two: 3
    // units. A column beyond the line is cut to its end, giving 4.
    EXPECT_EQ(editor::line_utf16_col(emoji, 0, 5), 3);
    EXPECT_EQ(editor::line_utf16_col(emoji, 0, 99), 4);
}

TEST(Motions, PrevCharStartAndUtf8Length) {
    editor_test::Editor_Ptr e("a\xE2\x82\xAC"
                              "b");
    // Offset 3 is the last byte of the three-byte character that starts at 1, so the result backs
    // up to 1. Offset 4 already starts a character and is returned unchanged.
    EXPECT_EQ(editor::_prev_char_start(e->rope, 0, 3), 1);
    EXPECT_EQ(editor::_prev_char_start(e->rope, 0, 4), 4);
    EXPECT_EQ(editor::_utf8_len_at(e->rope, 1), 3);
    // A continuation byte counts as length 1, so stepping by this length still advances from the
    // middle of a character. Outside the text, the end offset 5 included, the length is 0.
    EXPECT_EQ(editor::_utf8_len_at(e->rope, 2), 1);
    EXPECT_EQ(editor::_utf8_len_at(e->rope, -1), 0);
    EXPECT_EQ(editor::_utf8_len_at(e->rope, 5), 0);
}
