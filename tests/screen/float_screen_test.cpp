// The list overlay on a real terminal near every screen edge: the context menu opened by a right
// click at the edges and in the corners, and the file picker on the command line at the bottom.
// Each expected box is placed by hand from the overlay's rules (anchor cell, width from the
// widest row, below the anchor when it fits, else above, pushed left at the right edge) and
// drawn over the expected text; then the box goes away and the text under it comes back.
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

struct Cell {
    int row = -1, col = -1;
};

// The default theme's overlay colours as the terminal gets them (channel x 255 + 0.5, cut):
// ac_bg 0.14, 0.14, 0.2; ac_border 0.34, 0.34, 0.46; ac_selected 0.22, 0.38, 0.58.
constexpr uint8_t box_bg[3] = {36, 36, 51};
constexpr uint8_t box_border[3] = {87, 87, 117};
constexpr uint8_t box_selected[3] = {56, 97, 148};

bool is(const uint8_t (&c)[3], const uint8_t (&want)[3]) {
    return c[0] == want[0] && c[1] == want[1] && c[2] == want[2];
}

// 'B' a border cell, 'S' the selected row, 'b' the rest of the box, '.' anything else.
char box_legend(const screen::Style& st) {
    if (is(st.bg, box_selected)) return 'S';
    if (is(st.bg, box_bg)) return is(st.fg, box_border) ? 'B' : 'b';
    return '.';
}

// An expected screen of one-column characters, written cell by cell.
class Grid {
  public:
    Grid(int rows, int cols)
        : rows_(rows), cols_(cols),
          cells_(size_t(rows), std::vector<std::string>(size_t(cols), " ")) {}

    void put(int row, int col, std::string_view text) {
        for (size_t i = 0; i < text.size(); ++col) {
            size_t n = 1;
            while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
                ++n;
            if (row >= 0 && row < rows_ && col >= 0 && col < cols_)
                cells_[size_t(row)][size_t(col)] = std::string(text.substr(i, n));
            i += n;
        }
    }

    // The rows as the harness reads them, with `mark` before the cursor's cell.
    std::vector<std::string> rows(Cell cursor = {}, std::string_view mark = "^") const {
        std::vector<std::string> out;
        for (int r = 0; r < rows_; ++r) {
            std::string line;
            for (int c = 0; c < cols_; ++c) {
                if (r == cursor.row && c == cursor.col) line += mark;
                line += cells_[size_t(r)][size_t(c)];
            }
            out.push_back(line);
        }
        return out;
    }

  private:
    int rows_, cols_;
    std::vector<std::vector<std::string>> cells_;
};

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Row {
    std::string label, detail;
};

// A list box as the overlay draws it: border, an optional header with its separator row, labels
// from the second column inside, details ending one column before the right border.
void draw_box(Grid& g, int x, int y, int w, const std::vector<Row>& rows,
              const std::string& header = "") {
    int h = int(rows.size()) + 2 + (header.empty() ? 0 : 2);
    g.put(y, x, "┌" + repeat("─", w - 2) + "┐");
    for (int r = y + 1; r < y + h - 1; ++r)
        g.put(r, x, "│" + std::string(size_t(w - 2), ' ') + "│");
    g.put(y + h - 1, x, "└" + repeat("─", w - 2) + "┘");
    int first = y + 1;
    if (!header.empty()) {
        g.put(y + 1, x + 2, header);
        g.put(y + 2, x, "├" + repeat("─", w - 2) + "┤");
        first = y + 3;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        int row = first + int(i);
        g.put(row, x + 2, rows[i].label);
        g.put(row, x + w - 2 - int(rows[i].detail.size()), rows[i].detail);
    }
}

// The style dump of a box with the row `selected` highlighted (none when -1), on rows
// [0, screen_rows).
std::vector<std::string> box_styles(int screen_rows, int cols, int x, int y, int w, int h,
                                    int selected) {
    std::vector<std::string> out(size_t(screen_rows), std::string(size_t(cols), '.'));
    for (int r = y; r < y + h; ++r) {
        std::string& line = out[size_t(r)];
        bool edge = r == y || r == y + h - 1;
        for (int c = x; c < x + w; ++c)
            line[size_t(c)] = r == selected && c > x && c < x + w - 1 ? 'S'
                              : edge || c == x || c == x + w - 1      ? 'B'
                                                                      : 'b';
    }
    return out;
}

// The status row of a focused pane: the mode and the name from column 1, line:column ending one
// column before the right edge.
std::string status_row(const std::string& left, const std::string& right, int width) {
    std::string row = " " + left;
    row.resize(size_t(width - 1) - right.size(), ' ');
    return row + right;
}

// Line i holds 16 words of four characters, "aaNN" to "ppNN" with NN the line's number, one
// blank between them: 79 columns, and every word names the line it stands on.
std::string word_at(int line, int col) {
    int w = col / 5;
    std::string word(2, char('a' + w));
    word += char('0' + line / 10);
    word += char('0' + line % 10);
    return word;
}

std::string text_line(int line) {
    std::string s;
    for (int w = 0; w < 16; ++w) s += (w ? " " : "") + word_at(line, w * 5);
    return s;
}

// The text-area menu of a writable buffer in Normal mode with nothing to undo, a word under the
// pointer, no language server and no tags file.
std::vector<Row> text_menu(const std::string& word) {
    return {{"Copy Line", "yy"},
            {"Cut Line", "dd"},
            {"Paste", ""},
            {"Select All", ""},
            {"Search for \"" + word + "\"", "*"},
            {"Grep for \"" + word + "\"", ""},
            {"Toggle Comment", "gc"}};
}

std::string sgr(int button, Cell at, char final_byte) {
    return "\x1b[<" + std::to_string(button) + ";" + std::to_string(at.col + 1) + ";" +
           std::to_string(at.row + 1) + final_byte;
}

std::string click(int button, Cell at) {
    return sgr(button, at, 'M') + sgr(button, at, 'm');
}

bool screen_shows(screen::Session& s, const std::string& text) {
    return s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find(text) != std::string::npos) return true;
        return false;
    });
}

// m.txt with `lines` text lines, no line end after the last so that the view cannot scroll past
// them, open in the editor.
bool start_on_text(screen::Session& s, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += text_line(i) + (i + 1 < lines ? "\n" : "");
    write_text(s.home / "m.txt", text);
    return s.start({"-t", "m.txt"}) && screen_shows(s, "-- NORMAL --");
}

// m.txt's lines from screen row `top` down to the status row, which tells the cursor's place
// `at` in the text (zero-based).
Grid text_screen(int H, int W, int top, Cell at) {
    Grid g(H, W);
    for (int i = 0; top + i < H - 1; ++i) g.put(top + i, 0, text_line(i));
    g.put(H - 1, 0,
          status_row("-- NORMAL --  m.txt",
                     std::to_string(at.row + 1) + ":" + std::to_string(at.col + 1), W));
    return g;
}

enum class Close { Esc, Right_Click_In_Box, Left_Click_Outside };

TEST(FloatScreen, AContextMenuNearEachEdgeStaysOnTheScreenAndLeavesNoTrace) {
    // Seven rows, the widest "Search for \"aaNN\"" with its hint: 17 + 2 + 1 = 20 columns, so the
    // box is 20 + 4 = 24 columns wide (under the cap of 60 on 80 columns) and 7 + 2 = 9 rows high.
    // It opens one row below the clicked cell when its 9 rows fit there (row + 10 <= screen
    // height), else ending on the row above the cell, else at the bottom of the screen; it starts
    // in the clicked column unless that runs past the right edge (80 - 24 = 56).
    const int box_w = 24, box_h = 9;
    struct Case {
        const char* name;
        int height;
        Cell at;  // the right click, on a text cell
        Cell box; // the box's top-left corner
        Close close;
        Cell left; // for Left_Click_Outside: the cell clicked to close
    } cases[] = {
        {"top-left corner", 24, {0, 0}, {1, 0}, Close::Esc, {}},
        {"top edge", 24, {0, 40}, {1, 40}, Close::Right_Click_In_Box, {}},
        {"top-right corner", 24, {0, 78}, {1, 56}, Close::Left_Click_Outside, {20, 2}},
        {"left edge", 24, {11, 0}, {12, 0}, Close::Right_Click_In_Box, {}},
        {"right edge", 24, {11, 78}, {12, 56}, Close::Esc, {}},
        // The last row that opens below: the box ends on the screen's last row, over the status.
        {"below, down to the last row", 24, {14, 20}, {15, 20}, Close::Left_Click_Outside, {2, 7}},
        {"one row lower opens above", 24, {15, 20}, {6, 20}, Close::Esc, {}},
        {"bottom-left corner", 24, {22, 0}, {13, 0}, Close::Left_Click_Outside, {3, 31}},
        {"bottom edge", 24, {22, 40}, {13, 40}, Close::Right_Click_In_Box, {}},
        {"bottom-right corner", 24, {22, 78}, {13, 56}, Close::Esc, {}},
        // Twelve rows: neither below (5 + 10 > 12) nor above (5 - 9 < 0); it ends on the last
        // row, covering the clicked row.
        {"short screen", 12, {5, 30}, {3, 30}, Close::Left_Click_Outside, {1, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int W = 80, H = c.height;
        screen::Session s(H, W);
        // The file fills every text row, so a screen cell is also a place in the text.
        ASSERT_TRUE(start_on_text(s, H - 1));
        auto base = [&](Cell cursor) { return text_screen(H, W, 0, cursor); };
        s.expect_screen(base({0, 0}).rows({0, 0}));

        s.send(click(2, c.at));
        Grid menu = base(c.at);
        draw_box(menu, c.box.col, c.box.row, box_w, text_menu(word_at(c.at.row, c.at.col)));
        s.expect_screen(menu.rows(), "");
        s.expect_styles(0, box_styles(H, W, c.box.col, c.box.row, box_w, box_h, c.box.row + 1),
                        box_legend);

        Cell cursor = c.at;
        switch (c.close) {
        case Close::Esc: s.send("\x1b"); break;
        case Close::Right_Click_In_Box: s.send(click(2, {c.box.row + 3, c.box.col + 5})); break;
        case Close::Left_Click_Outside:
            s.send(click(0, c.left));
            cursor = c.left;
            break;
        }
        s.expect_screen(base(cursor).rows(cursor));
        s.expect_styles(0, std::vector<std::string>(size_t(H), std::string(size_t(W), '.')),
                        box_legend);
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

TEST(FloatScreen, UnderATabBarTheMenusOpenBelowIt) {
    // Two tabs: the bar takes row 0 (each tab 40 columns, its label from its second column, "│"
    // in its last), the pane starts on row 1 and shows lines 0 to 21.
    const int W = 80, H = 24;
    screen::Session s(H, W);
    ASSERT_TRUE(start_on_text(s, H - 2));
    s.send(":tabnew\r");
    ASSERT_TRUE(screen_shows(s, "[No Name]"));
    s.send("gT");
    // `cursor` is a screen cell: the text starts on row 1.
    auto base = [&](Cell cursor) {
        Grid g = text_screen(H, W, 1, {cursor.row - 1, cursor.col});
        g.put(0, 1, "m.txt");
        g.put(0, 39, "│");
        g.put(0, 41, "[No Name]");
        g.put(0, 79, "│");
        return g;
    };
    s.expect_screen(base({1, 0}).rows({1, 0}));
    const std::vector<std::string> no_box(size_t(H), std::string(size_t(W), '.'));

    // The tab bar's menu stands at the clicked cell of the bar, on the active tab: its widest
    // row, "Split Horizontally" with "Ctrl+W s", takes 18 + 2 + 8 columns, the box 32; six rows.
    s.send(click(2, {0, 10}));
    Grid tabs = base({1, 0});
    draw_box(tabs, 10, 1, 32,
             {{"New Tab", ""},
              {"Next Tab", "gt"},
              {"Previous Tab", "gT"},
              {"Split Horizontally", "Ctrl+W s"},
              {"Split Vertically", "Ctrl+W v"},
              {"Close Tab", ""}});
    s.expect_screen(tabs.rows(), "");
    s.expect_styles(0, box_styles(H, W, 10, 1, 32, 8, 2), box_legend);
    s.send("\x1b");
    s.expect_screen(base({1, 0}).rows({1, 0}));
    s.expect_styles(0, no_box, box_legend);

    // The text menu on the pane's first row: the anchor is that row of the pane, so the box
    // opens on row 2, pushed left to end at the right edge.
    s.send(click(2, {1, 78}));
    Grid menu = base({1, 78});
    draw_box(menu, 56, 2, 24, text_menu("pp00"));
    s.expect_screen(menu.rows(), "");
    s.expect_styles(0, box_styles(H, W, 56, 2, 24, 9, 3), box_legend);
    s.send("\x1b");
    s.expect_screen(base({1, 78}).rows({1, 78}));
    s.expect_styles(0, no_box, box_legend);
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

std::string picker_file(int i) {
    return (i < 10 ? "f0" : "f") + std::to_string(i) + ".txt";
}

// The picker's rows of the files numbered in the given ranges, first to last.
std::vector<Row> file_rows(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<Row> rows;
    for (auto [first, last] : ranges)
        for (int i = first; i <= last; ++i) rows.push_back({picker_file(i), ""});
    return rows;
}

// Files f01.txt to f14.txt ("file N" in each) and a folder "sub" in `dir`.
void write_picker_files(const testsupport::Temp_Dir& dir) {
    for (int i = 1; i <= 14; ++i)
        write_text(dir / picker_file(i), "file " + std::to_string(i) + "\n");
    ::mkdir((dir / "sub").c_str(), 0700);
}

// f01.txt on the screen, with `bottom` on the last row: the status row or the line being typed.
Grid picker_base(int H, int W, const std::string& bottom) {
    Grid g(H, W);
    g.put(0, 0, "file 1");
    g.put(H - 1, 0, bottom);
    return g;
}

TEST(FloatScreen, TheFilePickerSitsOnTheCommandLineAtTheBottomEdge) {
    // Fourteen files and a folder: the picker shows 12 of the 15 entries, sorted, the folder
    // with its "/". The widest label is 7 columns, so the box takes the 20-column minimum; it is
    // 12 + 2 rows high and ends on the row above the command line (row 23).
    struct Case {
        const char* name;
        const char* typed;
        std::vector<Row> rows;
        std::string header;
        int box_row;
        bool first_selected;
        bool close_by_right_click; // else by Esc
    } cases[] = {
        {"every entry", ":e ", file_rows({{1, 12}}), "", 23 - 14, true, false},
        // A typed name filters the entries and adds the header with its separator row: 2 + 6 + 2
        // rows. It may name a new file, so no entry is chosen until the selection moves.
        {"filtered", ":e 1", file_rows({{1, 1}, {10, 14}}), "› 1", 23 - 10, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int W = 80, H = 24;
        testsupport::Temp_Dir dir;
        screen::Session s(H, W);
        write_picker_files(dir);
        ASSERT_TRUE(s.start({"-t", "f01.txt"}, dir.path));
        ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));

        Grid base = picker_base(H, W, status_row("-- NORMAL --  f01.txt", "1:1", W));
        s.expect_screen(base.rows({0, 0}));

        s.send(c.typed);
        std::string line = std::string(" ") + c.typed;
        Grid picker = picker_base(H, W, line);
        draw_box(picker, 0, c.box_row, 20, c.rows, c.header);
        int h = int(c.rows.size()) + 2 + (c.header.empty() ? 0 : 2);
        Cell typing = {H - 1, int(line.size())};
        s.expect_screen(picker.rows(typing));
        auto styles = [&](int selected) {
            std::vector<std::string> out = box_styles(H, W, 0, c.box_row, 20, h, selected);
            // The separator between the header and the list is drawn in its own colour; only
            // its two ends are border cells.
            if (!c.header.empty()) out[size_t(c.box_row + 2)].replace(1, 18, 18, 'b');
            return out;
        };
        int first_list_row = c.box_row + (c.header.empty() ? 1 : 3);
        if (!c.first_selected) {
            s.expect_styles(0, styles(-1), box_legend);
            s.send("\x1b[B");
        }
        s.expect_styles(0, styles(first_list_row), box_legend);

        // Esc or a right click anywhere closes the picker and keeps the line being typed; an Esc
        // then leaves it.
        const std::vector<std::string> no_box(size_t(H), std::string(size_t(W), '.'));
        s.send(c.close_by_right_click ? click(2, {5, 40}) : "\x1b");
        s.expect_screen(picker_base(H, W, line).rows(typing));
        s.expect_styles(0, no_box, box_legend);
        s.send("\x1b");
        s.expect_screen(base.rows({0, 0}));
        s.expect_styles(0, no_box, box_legend);
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

TEST(FloatScreen, OnAShortScreenTheBoxShowsOnlyTheRowsThatFitAndClicksOnlyReachThose) {
    {
        SCOPED_TRACE("context menu on 6 rows");
        // The 9 rows of the menu are cut to the 6 of the screen, from the top: 4 list rows, the
        // bottom border over the status row. The widest of them, "Copy Line" and "yy", is 13
        // columns, so the box takes the least width, 20; it starts at the clicked column.
        const int W = 80, H = 6;
        screen::Session s(H, W);
        const std::string line = "abc abc abc abc";
        write_text(s.home / "s.txt", repeat(line + "\n", 4) + line);
        ASSERT_TRUE(s.start({"-t", "s.txt"}));
        ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
        auto base = [&](const std::string& at) {
            Grid g(H, W);
            for (int i = 0; i < H - 1; ++i) g.put(i, 0, line);
            g.put(H - 1, 0, status_row("-- NORMAL --  s.txt", at, W));
            return g;
        };
        s.expect_screen(base("1:1").rows({0, 0}));

        s.send(click(2, {2, 4}));
        const std::vector<Row> all = text_menu("abc");
        const std::vector<Row> rows(all.begin(), all.begin() + 4);
        Grid menu = base("3:5");
        draw_box(menu, 4, 0, 20, rows);
        s.expect_screen(menu.rows(), "");
        s.expect_styles(0, box_styles(H, W, 4, 0, 20, 6, 1), box_legend);

        // The bottom border stands where the fifth row ("Search for") would be: a click there
        // runs nothing and the menu stays open for the next key.
        s.send(click(0, {5, 10}));
        s.send("\x1b[B");
        s.expect_styles(0, box_styles(H, W, 4, 0, 20, 6, 2), box_legend);
        s.expect_screen(menu.rows(), "");

        // Moving on to the fifth row brings it in at the bottom; the box widens to it (16 + 1 +
        // 2 + 4 = 23 columns) and a click on a row runs the row shown there.
        s.send("\x1b[B\x1b[B\x1b[B");
        Grid scrolled = base("3:5");
        draw_box(scrolled, 4, 0, 23, std::vector<Row>(all.begin() + 1, all.begin() + 5));
        s.expect_screen(scrolled.rows(), "");
        s.expect_styles(0, box_styles(H, W, 4, 0, 23, 6, 4), box_legend);
        s.send(click(0, {3, 8}));
        ASSERT_TRUE(screen_shows(s, "-- VISUAL --")) << s.screen_as_expectation();
        s.expect_styles(0, std::vector<std::string>(size_t(H), std::string(size_t(W), '.')),
                        box_legend);
        s.send("\x1b");
        ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    {
        SCOPED_TRACE("file picker on 10 rows");
        // Nine rows above the command line: the box takes them all, 7 list rows between its
        // borders, and the line being typed stays in sight below it.
        const int W = 80, H = 10;
        testsupport::Temp_Dir dir;
        write_picker_files(dir);
        screen::Session s(H, W);
        ASSERT_TRUE(s.start({"-t", "f01.txt"}, dir.path));
        ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
        Grid base = picker_base(H, W, status_row("-- NORMAL --  f01.txt", "1:1", W));
        s.expect_screen(base.rows({0, 0}));

        s.send(":e ");
        Grid picker = picker_base(H, W, " :e ");
        draw_box(picker, 0, 0, 20, file_rows({{1, 7}}));
        s.expect_screen(picker.rows({H - 1, 4}));
        s.expect_styles(0, box_styles(H, W, 0, 0, 20, 9, 1), box_legend);

        // A click on the bottom border opens nothing; Esc closes the picker, a second one the
        // command line.
        s.send(click(0, {8, 5}));
        s.send("\x1b");
        s.expect_screen(picker_base(H, W, " :e ").rows({H - 1, 4}));
        s.send("\x1b");
        s.expect_screen(base.rows({0, 0}));
        s.send(":q\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

// The file palette shows, after each key that narrows or widens its filter, the rows the same
// filter shows when it arrives at once in a palette opened afresh: typing on, Backspace, upper case
// that makes the match exact and its removal, and a filter that matches nothing.
TEST(FloatScreen, TheFilePaletteNarrowedKeyByKeyShowsWhatTheWholeFilterShowsAtOnce) {
    const int W = 80, H = 24;
    testsupport::Temp_Dir dir;
    ASSERT_EQ(::mkdir((dir / ".git").c_str(), 0700), 0);
    for (const char* sub : {"src", "Src", "Src/Edit", "docs", "test"})
        ASSERT_EQ(::mkdir((dir / sub).c_str(), 0700), 0);
    for (const char* name :
         {"src/rope_0.cpp", "src/motions_1.cpp", "src/EdMot_2.cpp", "src/ed-mot.v2_3.cpp",
          "src/widget_4.cpp", "src/handleKey_5.cpp", "Src/Edit/EdMot_6.cpp",
          "Src/Edit/draw_pane_7.cpp", "docs/edit_mode.md", "README.md", "test/emd.cpp", "x.txt"})
        write_text(dir / name, "x\n");
    screen::Session s(H, W);
    ASSERT_TRUE(s.start({"-t", "x.txt"}, dir.path));
    ASSERT_TRUE(screen_shows(s, "-- NORMAL --"));
    // Sends the keys and waits for the whole frame whose header shows the filter.
    auto shown_after = [&](std::string_view keys, const std::string& filter) {
        const size_t from = s.raw_output().size();
        s.send(keys);
        const std::string header = "\xE2\x80\xBA " + filter + " ";
        EXPECT_TRUE(s.wait_until([&] {
            return s.raw_output().find("\x1b[?2026l", from) != std::string::npos &&
                   row_holds(s, header);
        })) << "filter '"
            << filter << "'";
        return s.rows();
    };
    const std::string backspace = "\x7f";
    const std::vector<std::string> keys = {
        "e", "d", "m", backspace, backspace, "x",       backspace, "M", backspace, backspace,
        "E", "d", "M", backspace, backspace, backspace, "m",       "o", "t",       backspace};
    std::vector<std::pair<std::string, std::vector<std::string>>> narrowed;
    std::string filter;
    shown_after("\x10", filter);
    for (const std::string& key : keys) {
        if (key == backspace)
            filter.pop_back();
        else
            filter += key;
        narrowed.emplace_back(filter, shown_after(key, filter));
    }
    ASSERT_TRUE(row_holds(s, "src/motions_1.cpp")) << "'mo' shows a row";
    for (const auto& [typed, rows] : narrowed) {
        if (typed.empty()) continue;
        s.send("\x1b");
        ASSERT_TRUE(s.wait_until([&] { return !row_holds(s, "\xE2\x80\xBA "); }));
        shown_after("\x10", "");
        EXPECT_EQ(shown_after(typed, typed), rows) << "filter '" << typed << "'";
    }
    s.send("\x1b");
    ASSERT_TRUE(s.wait_until([&] { return !row_holds(s, "\xE2\x80\xBA "); }));
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
