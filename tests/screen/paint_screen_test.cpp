// What the pane painter and the frame put on a real terminal: long lines with wrap off and on,
// closed folds, relative numbers, the Visual selections, the trailing-whitespace tint in Insert
// mode, ghost text and a status popup that goes away by itself. Expected screens are worked out
// from the text and the layout rules, not copied from the program.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

bool screen_shows(screen::Session& s, const std::string& text) {
    return s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find(text) != std::string::npos) return true;
        return false;
    });
}

// The letters a..z over and over: every piece of the line says where it comes from.
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
    return s;
}

// The status row of a focused pane: the mode and the name from column 1, line:column ending one
// column before the right edge.
std::string status_row(const std::string& left, const std::string& right, int width) {
    std::string row = " " + left;
    row.resize(size_t(width - 1) - right.size(), ' ');
    return row + right;
}

const std::string cut_mark = "\xE2\x8B\xAF";

TEST(PaintScreen, ALongLineIsCutWithWrapOffAndWrappedWholeWithWrapOn) {
    screen::Session s(24, 80);
    std::string line = letters(10000);
    write_text(s.home / "long.txt", line + "\nnext\n");
    ASSERT_TRUE(s.start({"-t", "long.txt"}));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    std::vector<std::string> top(24);
    top[0] = "^" + line.substr(0, 80);
    top[1] = "next";
    top[23] = status_row("-- NORMAL --  long.txt", "1:1", 80);
    s.expect_screen(top);

    // At the end of the line the view shows the last 79 of the 8192 bytes it keeps, then the
    // cut mark in the cursor's cell; the line below scrolls along.
    s.send("$");
    std::vector<std::string> cut(24);
    cut[0] = line.substr(8192 - 79, 79) + "^" + cut_mark;
    cut[23] = status_row("-- NORMAL --  long.txt", "1:10000", 80);
    s.expect_screen(cut);

    // Wrapped, the line takes 125 rows of 80 bytes; at its end the cursor row is the last text
    // row and holds the last 80 bytes, nothing of the line is cut.
    s.send(":set wrap\r0$");
    std::vector<std::string> wrapped(24);
    for (int r = 0; r < 23; ++r) wrapped[size_t(r)] = line.substr(size_t(102 + r) * 80, 80);
    wrapped[22] = line.substr(9920, 79) + "^" + line.substr(9999);
    wrapped[23] = status_row("-- NORMAL --  long.txt", "1:10000", 80);
    s.expect_screen(wrapped);
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A wrapped line far longer than a screen: characters typed at its end show in its last rows,
// and after a character typed at its start every row of its end moves on by one byte.
TEST(PaintScreen, TypingAtTheEndOfALongWrappedLineShowsItsLastRows) {
    screen::Session s(24, 80);
    std::string line = letters(40000);
    write_text(s.home / "long.txt", line + "\n");
    ASSERT_TRUE(s.start({"-t", "long.txt"}));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    // The rows of the line's last 23 segments of 80 bytes, the cursor `mark_at` bytes into the
    // last one.
    auto last_rows = [](const std::string& text, size_t mark_at, const std::string& status) {
        size_t rows = (text.size() + 79) / 80;
        std::vector<std::string> want(24);
        for (size_t r = 0; r < 23; ++r) want[r] = text.substr((rows - 23 + r) * 80, 80);
        want[22].insert(mark_at, "^");
        want[23] = status;
        return want;
    };
    s.send(":set wrap\r$a");
    ASSERT_TRUE(screen_shows(s, "-- INSERT --"));
    std::string typed = line;
    for (char c : std::string("XYZ")) {
        s.send(std::string(1, c));
        typed += c;
        s.expect_screen(last_rows(
            typed, typed.size() % 80 == 0 ? 80 : typed.size() % 80,
            status_row("-- INSERT --  long.txt [+]", "1:" + std::to_string(typed.size() + 1), 80)));
    }
    // Each Esc alone: a key right after it would make one Alt key of the two.
    s.send("\x1b");
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.send("0iQ");
    ASSERT_TRUE(screen_shows(s, "-- INSERT --"));
    s.send("\x1b");
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.send("$");
    typed = "Q" + typed;
    s.expect_screen(last_rows(
        typed, (typed.size() - 1) % 80,
        status_row("-- NORMAL --  long.txt [+]", "1:" + std::to_string(typed.size()), 80)));
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The same in a lexed file type: a string opened above the rows shown and closed in them shows
// in the string colour up to its closing quote, the words after it in the text colour, while
// characters are typed at the line's end.
TEST(PaintScreen, TheEndOfALongWrappedLexedLineShowsTheColoursOfTheWholeLine) {
    screen::Session s(24, 80);
    std::string line;
    while (line.size() < 40000) line += "x=y+1;";
    line.resize(40000);
    // The last 23 rows hold about the last 1,840 bytes.
    line.replace(37000, 1, "\"");
    line.replace(39500, 5, "\"QQQQ");
    line.replace(39900, 5, "\"sss\"");
    write_text(s.home / "long.js", line + "\n");
    ASSERT_TRUE(s.start({"-t", "long.js"}));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.send(":set wrap\r$a");
    ASSERT_TRUE(screen_shows(s, "-- INSERT --"));
    for (std::string typed : {"X", "XY", "XYZ"}) {
        s.send(typed.substr(typed.size() - 1));
        ASSERT_TRUE(screen_shows(s, typed));
        std::vector<std::string> rows = s.rows();
        int closed = -1, string = -1;
        size_t closed_at = 0, string_at = 0;
        for (int r = 0; r < 23; ++r) {
            size_t q = rows[size_t(r)].find("\"QQQQ");
            if (q != std::string::npos) closed = r, closed_at = q;
            q = rows[size_t(r)].find("\"sss\"");
            if (q != std::string::npos) string = r, string_at = q;
        }
        ASSERT_GT(closed, 0) << s.screen_as_expectation();
        ASSERT_GT(string, closed) << s.screen_as_expectation();
        screen::Style in_string = s.style_at(string, int(string_at) + 1);
        screen::Style text = s.style_at(closed, int(closed_at) + 1);
        EXPECT_FALSE(in_string.same_fg(text));
        // From the top row to the closing quote: inside the string opened above them.
        for (int r = 0; r <= closed; ++r)
            for (int c = 0; c < (r == closed ? int(closed_at) : 80); ++c)
                ASSERT_TRUE(s.style_at(r, c).same_fg(in_string)) << "row " << r << " col " << c;
    }
    s.send("\x1b");
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(PaintScreen, ClosedFoldsRelativeNumbersGhostTextAndAPopupThatExpires) {
    screen::Session s(12, 40);
    std::string text;
    for (int i = 1; i <= 10; ++i) text += "line " + std::to_string(i) + "\n";
    write_text(s.home / "f.txt", text);
    ASSERT_TRUE(s.start({"-t", "f.txt"}));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    // Lines 2 to 4 folded: the head line tells how many lines it hides.
    s.send("jVjjzf");
    s.expect_screen({"line 1", "^line 2 " + cut_mark + " 2 lines", "line 5", "line 6", "line 7",
                     "line 8", "line 9", "line 10", "", "", "",
                     status_row("-- NORMAL --  f.txt", "2:1", 40)});
    screen::Style word = s.style_at(1, 0), count = s.style_at(1, 9);
    EXPECT_FALSE(word.same_fg(count)) << "the hidden-line count is drawn in the ghost colour";

    // Eleven lines (the last one empty): numbers end at column 2, the fold mark at column 3, the
    // text from column 5. The cursor line keeps its own number, the others count the distance.
    s.send(":set relativenumber\r");
    s.expect_screen({"  1  line 1", "  2\xE2\x96\xB8 ^line 2 " + cut_mark + " 2 lines",
                     "  3  line 5", "  4  line 6", "  5  line 7", "  6  line 8", "  7  line 9",
                     "  8  line 10", "  9", "", "", status_row("-- NORMAL --  f.txt", "2:1", 40)});
    // j steps over the fold to line 5; the distances are counted in buffer lines.
    s.send("j");
    s.expect_screen({"  4  line 1", "  3\xE2\x96\xB8 line 2 " + cut_mark + " 2 lines",
                     "  5  ^line 5", "  1  line 6", "  2  line 7", "  3  line 8", "  4  line 9",
                     "  5  line 10", "  6", "", "", status_row("-- NORMAL --  f.txt", "5:1", 40)});

    // Ghost text stands at the cursor and pushes the rest of the line to its right.
    s.send(":ghost hello\r");
    s.expect_screen({"  4  line 1", "  3\xE2\x96\xB8 line 2 " + cut_mark + " 2 lines",
                     "  5  ^helloline 5", "  1  line 6", "  2  line 7", "  3  line 8",
                     "  4  line 9", "  5  line 10", "  6", "", "",
                     status_row("-- NORMAL --  f.txt", "5:1", 40)});
    EXPECT_FALSE(s.style_at(2, 5).same_fg(s.style_at(2, 10))) << "the suggestion is dimmed";

    // Clearing it reports on the status line and in a popup at the top right from row 1: 16
    // columns for "ghost cleared" (its width + 3), its left column 40 - 1 - 16, the bar there and
    // the text two columns further.
    const std::string popup_row =
        "  3\xE2\x96\xB8 line 2 " + cut_mark + " 2 lines  \xE2\x96\x8C ghost cleared";
    s.send(":ghost\r");
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[1] == popup_row; }))
        << s.screen_as_expectation();
    size_t shown_at = s.raw_output().size();
    // With no input the loop wakes for the popup's expiry and draws one frame without it.
    ASSERT_TRUE(s.wait_until([&] {
        return s.rows()[1] == "  3\xE2\x96\xB8 line 2 " + cut_mark + " 2 lines";
    })) << s.screen_as_expectation();
    std::string after = s.raw_output().substr(shown_at);
    size_t frames = 0;
    for (size_t at = after.find("\x1b[?2026h"); at != std::string::npos;
         at = after.find("\x1b[?2026h", at + 1))
        ++frames;
    EXPECT_EQ(frames, 1u) << "no frames while waiting, one at the expiry";
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// Names cells by their background: the plain one, the cursor line's tint, or anything else.
screen::Style_Legend by_background(screen::Style plain, screen::Style cursor_line) {
    return [=](const screen::Style& st) {
        if (st.same_bg(plain)) return '.';
        if (st.same_bg(cursor_line)) return 'c';
        return '#';
    };
}

std::string cells(const std::string& head, char rest, int width = 80) {
    std::string row = head;
    row.resize(size_t(width), rest);
    return row;
}

TEST(PaintScreen, EachVisualModeTintsItsOwnCells) {
    struct Case {
        const char* name;
        const char* keys;
        std::vector<std::string> rows; // rows 0..2
    } cases[] = {
        // From column 1 of the first line to column 2 of the second: the first line is selected
        // to the end of the text area, the last one up to and including the cursor column.
        {"v", "lvjl", {cells(".", '#'), cells("###", 'c'), cells("", '.')}},
        {"V", "Vj", {cells("", '#'), cells("", '#'), cells("", '.')}},
        // Columns 0 to 2 on both lines.
        {"Ctrl+Q", "\x11jll", {cells("###", '.'), cells("###", 'c'), cells("", '.')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen::Session s(8, 80);
        write_text(s.home / "v.txt", "abcdef\nghijkl\nmnopqr\n");
        ASSERT_TRUE(s.start({"-t", "v.txt"}));
        ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
        s.expect_screen({"^abcdef", "ghijkl", "mnopqr", "", "", "", "",
                         status_row("-- NORMAL --  v.txt", "1:1", 80)});
        screen::Style plain = s.style_at(2, 40), line = s.style_at(0, 40);
        ASSERT_FALSE(plain.same_bg(line)) << "the cursor line is tinted";
        s.send(c.keys);
        s.expect_styles(0, c.rows, by_background(plain, line));
        s.send("\x1b");
        ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

TEST(PaintScreen, TrailingWhitespaceTintLeavesTheLineBeingTypedOn) {
    screen::Session s(8, 80);
    write_text(s.home / "t.txt", "abc   \nxyz  \n");
    ASSERT_TRUE(s.start({"-t", "t.txt"}));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.expect_screen(
        {"^abc", "xyz", "", "", "", "", "", status_row("-- NORMAL --  t.txt", "1:1", 80)});
    screen::Style plain = s.style_at(2, 40), line = s.style_at(0, 40);
    std::vector<std::string> normal = {cells("ccc###", 'c'), cells("...##", '.')};
    s.expect_styles(0, normal, by_background(plain, line));
    // In Insert mode the cursor line loses its tint, the other line keeps it.
    s.send("A");
    ASSERT_TRUE(screen_shows(s, "-- INSERT --"));
    s.expect_styles(0, {cells("", 'c'), cells("...##", '.')}, by_background(plain, line));
    s.send("\x1b");
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    s.expect_styles(0, normal, by_background(plain, line));
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
