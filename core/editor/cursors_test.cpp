/*
 * Checks the multi-cursor functions on marked text, where `|` stands for the view cursor and `^`
 * for a secondary one; rendering the editor back the same way compares the text and the cursor
 * places in one string. The first tests call the functions directly, and the later ones go through
 * `feed_keys` with whole key sequences. The random run at the end has no expected text, so it
 * relies on two rules alone: the text stays valid UTF-8 and the cursors stay on character starts
 * inside it.
 */
#include "core/editor/cursors.h"

#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/buffer/utf8.h"
#include "core/editor/key_test_support.h"
#include "core/editor/marked_text_test_support.h"
#include "core/editor/status.h"

using editor::Editor;
using editor_test::batch;
using editor_test::Marked_Editor;
using editor_test::render_marked;

namespace {

void fill_to_limit(Editor* e) {
    for (size_t i = e->cursors.size(); i < editor::max_secondary_cursors; ++i)
        e->cursors.push_back(editor::_new_secondary(e, 0, 0));
}

} // namespace

TEST(Cursors, TypingAtEveryCursor) {
    Marked_Editor e("ab^cde|fg", editor::Mode::Insert);
    batch(e, [&] { editor::_insert_at_cursors(e, "x"); });
    EXPECT_EQ(render_marked(e), "abx^cdex|fg");
    // The view cursor began at column 5 and moves by its own x and by the one typed before it: 5 +
    // 1 + 1 = 7.
    EXPECT_EQ(e->cursor->col, 7);
    EXPECT_EQ(e->cursors[0].col, 3);

    struct Case {
        const char* start;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"|a^b\n^c", "xy", "xy|axy^b\nxy^c"},
        {"|ab^c", "1\n2", "1\n2|ab1\n2^c"},
        {"|a^b", "1\n\n", "1\n\n|a1\n\n^b"},
        {"a|^b", "1\n\n", "a1\n\n|b"}, // coinciding cursors type once
    };
    for (const Case& c : cases) {
        Marked_Editor m(c.start, editor::Mode::Insert);
        batch(m, [&] { editor::_insert_at_cursors(m, c.text); });
        EXPECT_EQ(render_marked(m), c.expected) << c.start;
    }
}

TEST(Cursors, NextByOffsetTakesTheViewCursorFirstOnATie) {
    Marked_Editor e("a^b^c|d");
    e->cursors.push_back(editor::_new_secondary(e, 0, 3)); // the view cursor's place
    // Carries the cursors already handed out from call to call; the loop ends when the function
    // returns null. The order runs from the highest offset down, so an edit at one cursor does not
    // shift those still to come.
    editor::Processed done;
    std::vector<const buffer::Cursor*> order;
    while (buffer::Cursor* c = editor::_next_cursor_by_offset(e, done)) order.push_back(c);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], e->cursor);
    EXPECT_EQ(order[1], &e->cursors[2]);
    EXPECT_EQ(order[2], &e->cursors[1]);
    EXPECT_EQ(order[3], &e->cursors[0]);
}

TEST(Cursors, DedupeAndOnePerLine) {
    Marked_Editor dup("a|b^c\nd^e");
    // The first extra cursor repeats the view cursor's place and the second repeats the secondary
    // at column 2, so both kinds of duplicate have to go.
    dup->cursors.push_back(editor::_new_secondary(dup, 0, 1));
    dup->cursors.push_back(editor::_new_secondary(dup, 0, 2));
    editor::_dedupe_cursors(dup);
    EXPECT_EQ(render_marked(dup), "a|b^c\nd^e");

    Marked_Editor lines("a|b^c\nd^e^f\ng^h");
    std::swap(lines->cursors[1], lines->cursors[2]); // the first of line 1 in the list is at 2
    editor::_one_cursor_per_line(lines);
    ASSERT_EQ(lines->cursors.size(), 2u);
    EXPECT_EQ(lines->cursors[0].line, 1);
    EXPECT_EQ(lines->cursors[0].col, 1); // the smaller column of the two
    EXPECT_EQ(lines->cursors[1].line, 2);
}

TEST(Cursors, AddBelowAndAboveRetract) {
    Marked_Editor e("|a\nb\nc\nd\ne");
    for (int i = 0; i < 3; ++i) editor::_add_cursor_below(e);
    EXPECT_EQ(render_marked(e), "^a\n^b\n^c\n|d\ne");
    editor::_add_cursor_above(e);
    EXPECT_EQ(render_marked(e), "^a\n^b\n|c\nd\ne");
    Marked_Editor top("|a\nb");
    editor::_add_cursor_above(top);
    EXPECT_EQ(render_marked(top), "|a\nb");
    Marked_Editor bottom("a\n|b");
    editor::_add_cursor_below(bottom);
    EXPECT_EQ(render_marked(bottom), "a\n|b");
}

TEST(Cursors, ThirtyThirdCursorIsRefusedEveryWay) {
    Marked_Editor e("|foo\nfoo\nfoo");
    fill_to_limit(e);
    editor::_add_cursor_below(e);
    // The view cursor has to stay as well: moving down would leave a secondary at its old place,
    // and there is no room for one.
    EXPECT_EQ(e->cursor->line, 0);
    editor::editor_add_cursor_at(e, 2, 1);
    EXPECT_EQ(e->cursors.size(), editor::max_secondary_cursors);
    editor::_add_cursor_word_next(e);
    EXPECT_EQ(e->cursors.size(), editor::max_secondary_cursors);
    EXPECT_EQ(e->status.view(), "E: cursor limit reached");
}

TEST(Cursors, AddAtTogglesAndIgnoresTheViewCursor) {
    Marked_Editor e("a|bc\nde");
    // This is the view cursor's own place, so nothing is added.
    editor::editor_add_cursor_at(e, 0, 1);
    EXPECT_TRUE(e->cursors.empty());
    editor::editor_add_cursor_at(e, 9, 9); // clamped onto the last character
    EXPECT_EQ(render_marked(e), "a|bc\nd^e");
    editor::editor_add_cursor_at(e, 1, 1);
    EXPECT_TRUE(e->cursors.empty());
}

TEST(Cursors, NextOccurrenceSkipsPartialWordsAndEndsWhenNoneIsFree) {
    Marked_Editor e("|foo foobar foo");
    editor::_add_cursor_word_next(e);
    EXPECT_EQ(render_marked(e), "^foo foobar |foo");
    // Cleared so that the message checked below can only come from the second call. By then the
    // other whole-word foo already holds a cursor.
    e->status.clear();
    editor::_add_cursor_word_next(e);
    EXPECT_EQ(render_marked(e), "^foo foobar |foo");
    EXPECT_EQ(e->status.view(), "E: no free occurrence");
    EXPECT_GT(editor::status_popups.count, 0);

    // The underscore makes `foo_` a different word. The secondary keeps the column inside the
    // word, while the view cursor goes to the start of the match.
    Marked_Editor lines("a fo|o\nfoo_ foo\n");
    editor::_add_cursor_word_next(lines);
    EXPECT_EQ(render_marked(lines), "a fo^o\nfoo_ |foo\n"); // stamped where the view cursor was

    Marked_Editor blank("a| b");
    editor::_add_cursor_word_next(blank);
    EXPECT_EQ(blank->status.view(), "E: no word under cursor");
    EXPECT_TRUE(blank->cursors.empty());
}

TEST(Cursors, SecondaryCursorsNeverScroll) {
    Marked_Editor e("|a\nb");
    e->cursor->wrap_width = 7;
    // Wrap width and folds follow the view cursor, but the height is zero, so the new cursor has
    // no visible rows of its own.
    buffer::Cursor c = editor::_new_secondary(e, 1, 0);
    EXPECT_EQ(c.height, 0);
    EXPECT_EQ(c.wrap_width, 7);
    EXPECT_EQ(c.folds, e->cursor->folds);
}

namespace {

// Every cursor on a character start inside the text.
::testing::AssertionResult cursors_sound(Editor* e) {
    std::string text = editor_test::text_of(e);
    // Returns an empty string for a sound cursor, else which cursor it was and what is wrong with
    // it.
    auto check = [&](const buffer::Cursor& c, const char* which) -> std::string {
        if (c.line < 0 || c.line > buffer::rope_newlines(e->rope))
            return std::string(which) + " line";
        auto [s, end] = buffer::rope_line_range(e->rope, c.line);
        if (c.col < 0 || c.col > end - s) return std::string(which) + " column past its line";
        int64_t at = s + c.col;
        // At the very end of the text there is no byte to look at, and that place is allowed.
        if (at < static_cast<int64_t>(text.size()) &&
            buffer::utf8::is_continuation(static_cast<uint8_t>(text[static_cast<size_t>(at)])))
            return std::string(which) + " inside a character";
        return {};
    };
    if (std::string bad = check(*e->cursor, "view cursor"); !bad.empty())
        return ::testing::AssertionFailure() << bad;
    for (const buffer::Cursor& c : e->cursors)
        if (std::string bad = check(c, "secondary cursor"); !bad.empty())
            return ::testing::AssertionFailure() << bad << " at " << c.line << ":" << c.col;
    return ::testing::AssertionSuccess();
}

bool valid_utf8(const std::string& s) {
    for (int64_t i = 0; i < static_cast<int64_t>(s.size());) {
        buffer::utf8::Decoded d = buffer::utf8::decode(s, i);
        // U+FFFD is what a bad byte decodes to, but the text may also hold that character itself.
        // Only a U+FFFD whose bytes are not its own encoding counts as invalid.
        if (d.cp == 0xFFFD && s.compare(static_cast<size_t>(i), 3, "\xEF\xBF\xBD") != 0)
            return false;
        i += d.len;
    }
    return true;
}

struct Keys_Case {
    const char* start;
    const char* keys;
    const char* expect; // nullptr: only sound text and cursors
};

// Each case's keys from its start: valid text, sound cursors and, where given, the expected text
// with its cursors.
void expect_cases(std::span<const Keys_Case> cases) {
    for (const Keys_Case& c : cases) {
        Marked_Editor e(c.start);
        // A failed ASSERT leaves only this helper: the remaining cases are skipped, but the
        // calling test goes on.
        ASSERT_TRUE(editor_test::feed_keys(e, c.keys)) << c.start;
        EXPECT_TRUE(valid_utf8(editor_test::text_of(e))) << c.start;
        EXPECT_TRUE(cursors_sound(e)) << c.start;
        if (c.expect) {
            EXPECT_EQ(render_marked(e), c.expect) << c.start << " " << c.keys;
        }
    }
}

} // namespace

TEST(Cursors, CommandsAtTheViewCursorOnlyKeepTheOthersOnTheirText) {
    const Keys_Case cases[] = {
        {"|ab\n^cd\n", "oX<Esc>", "ab\n|X\n^Xcd\n"},
    };
    expect_cases(cases);
}

TEST(Cursors, ChangeCommandsActAtEveryCursor) {
    // Cursors whose changes meet end as one: with `one |two ^three`, the two `cw` ranges touch and
    // a single X is left. `cc` and `C` likewise type once for two cursors on the same line.
    const Keys_Case cases[] = {
        {"|foo one\nfoo two\nfoo three\n", "<C-n><C-n>cwX<Esc>", "^Xone\n^Xtwo\n|Xthree\n"},
        {"foo aé |fooé", "<C-n>cwX<Esc>", nullptr},
        // cw takes the blanks after the word, line feeds too, as with one cursor.
        {"|one two\nthree ^four\n", "cwX<Esc>", "|Xtwo\nthree ^X"},
        {"one |two ^three\n", "cwX<Esc>", "one |X"},
        {"|ab cd\n^ef gh\n", "ceX<Esc>", "|X cd\n^X gh\n"},
        {"|ab cd\n^ef gh\n", "cEX<Esc>", "|X cd\n^X gh\n"},
        {"|a.b cd\n^e.f gh\n", "cWX<Esc>", "|Xcd\n^Xgh\n"},
        {"ab c|d\nef g^h\n", "cbX<Esc>", "ab |Xd\nef ^Xh\n"},
        {"ab c.|d\nef g.^h\n", "cBX<Esc>", "ab |Xd\nef ^Xh\n"},
        {"ab ^cd |ef\n", "ccX<Esc>", "|X\n"},
        {"^ab\n|cd\n", "ccX<Esc>", "^X\n|X\n"},
        {"^ab\n|cd\n", "SX<Esc>", "^X\n|X\n"},
        {"a|b\nc^d\n", "CX<Esc>", "a|X\nc^X\n"},
        {"ab\n|cd ^ef\n", "CX<Esc>", "ab\n|X\n"},
    };
    expect_cases(cases);
    // One undo step takes back the change at every cursor.
    Marked_Editor e("|foo one\n^foo two\n");
    ASSERT_TRUE(editor_test::feed_keys(e, "cwX<Esc>u"));
    EXPECT_EQ(editor_test::text_of(e), "foo one\nfoo two\n");
}

TEST(Cursors, RandomMultiCursorKeysKeepTextAndCursorsSound) {
    // The pieces take one to four bytes per character, so a column counted wrongly soon falls
    // inside one.
    const char* pieces[] = {"a", "b", " ", "é", "€", "\n", "foo", "{", "}", "  ", "\t", "😀"};
    // Every entry that starts inserting ends with `<Esc>`, so the next entry is not typed as text.
    const char* keys[] = {
        "<C-n>",       "<C-S-Down>",  "<C-S-Up>", "cwX<Esc>", "ceé<Esc>",   "ccZ<Esc>",
        "CQ<Esc>",     "oé<Esc>",     "Oa<Esc>",  "x",        "dd",         "D",
        "J",           "p",           "P",        "~",        "w",          "b",
        "e",           "h",           "l",        "j",        "k",          "$",
        "0",           "ix<Esc>",     "aé<Esc>",  "i}<Esc>",  "u",          "<C-r>",
        "dw",          "yy",          "rx",       "s€<Esc>",  "i<BS><Esc>", "a<Del><Esc>",
        "A<CR>{<Esc>", "i<Tab><Esc>", ">",        "cc<Esc>",  "vlld",       "Vjd",
        "fé",          "t}",          ";",        ",",        "%",          "gg",
        "G",           "yw",          "xp",
    };
    // The fixed seed gives the same texts and keys on every run, so a failure can be repeated.
    std::mt19937 rng(20261217);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = 0, n = 4 + static_cast<int>(rng() % 30); i < n; ++i)
            text += pieces[rng() % std::size(pieces)];
        Marked_Editor e("|" + text);
        std::string trail;
        // One editor lives through all 25 steps, so undo, redo and paste have earlier changes to
        // work on. Checking after each step makes the last key in `trail` the one that broke a
        // rule.
        for (int step = 0; step < 25; ++step) {
            const char* k = keys[rng() % std::size(keys)];
            trail += k;
            ASSERT_TRUE(editor_test::feed_keys(e, k)) << k;
            ASSERT_TRUE(valid_utf8(editor_test::text_of(e)))
                << "start " << text << " keys " << trail;
            ASSERT_TRUE(cursors_sound(e)) << "start " << text << " keys " << trail;
        }
    }
}
