#include "core/buffer/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "core/buffer/test_support.h"
#include "core/buffer/utf8.h"
#include "core/buffer/wrap.h"

using namespace buffer;
using buffer_test::numbered_lines;
using buffer_test::rope_from;
using buffer_test::Test_Pool;
using buffer_test::View;

namespace {

std::vector<std::string> segments(const std::string& text, int64_t w, int64_t t) {
    std::vector<std::string> out;
    for (int64_t p = 0; p < int64_t(text.size());) {
        int64_t e = wrap_next_break(text, p, w, t);
        out.push_back(text.substr(size_t(p), size_t(e - p)));
        p = e;
    }
    return out;
}

struct Row_Id {
    bool is_virtual;
    int64_t line, sub, vrow_index, start, end;
    bool first, last, cut;
    bool operator==(const Row_Id&) const = default;
};

std::vector<Row_Id> walk(Row_Plan* plan, int limit = 1000) {
    std::vector<Row_Id> out;
    Visual_Row r;
    while ((int)out.size() < limit && rows_next(plan, &r))
        out.push_back(
            {r.is_virtual, r.line, r.sub, r.vrow_index, r.start, r.end, r.first, r.last, r.cut});
    rows_end(plan);
    return out;
}

} // namespace

TEST(Wrap, TabsAdvanceToTheNextStopFromTheSegmentStart) {
    std::string line = "a\t" + std::string(12, 'b');
    EXPECT_EQ(wrap_next_break(line, 0, 10, 4), 8); // a, tab to column 4, six b
    std::vector<std::string> segs = segments(line, 10, 4);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[1], "bbbbbb");
    // Tab stops restart at every segment: a tab first in a segment takes a whole stop.
    std::string t = std::string(10, 'x') + "\t" + "yyyyyy" + "z";
    EXPECT_EQ(wrap_next_break(t, 0, 10, 4), 10);
    EXPECT_EQ(wrap_next_break(t, 10, 10, 4), 17); // tab = 4 columns, six y = 10
    // Measured from the line start instead the tab would reach column 12 and break earlier.
}

// The break walked a byte at a time, as the width of each character says.
static int64_t reference_break(std::string_view text, int64_t s, int64_t wrap_width,
                               int64_t tab_width) {
    int64_t n = int64_t(text.size()), t = tab_width < 2 ? 1 : tab_width, w = 0;
    for (int64_t p = s; p < n;) {
        uint8_t b = static_cast<uint8_t>(text[size_t(p)]);
        w += b == '\t' ? t - w % t : b < 0x80 ? 1 : utf8::char_width_at(text, p);
        if (w > wrap_width && p > s) return p;
        p += std::min<int64_t>(utf8::lead_len(b), n - p);
    }
    return n;
}

TEST(Wrap, BreaksCountedOverPlainRunsAreTheBreaksWalkedByteByByte) {
    // Runs of plain ASCII broken by tabs, wide, combining, invalid and cut characters, at every
    // start and at widths on either side of the runs' lengths.
    const std::vector<std::string> pieces = {
        "a",        "bcdefgh", std::string(23, 'x'), "\t", "\xE4\xB8\xAD", "e\xCC\x81",
        "\xC3\xA9", "\x80",    "\xF0\x9F\x98\x80",   " ",  "\x01",         "\xE4\xB8"};
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        int parts = 1 + int(rng() % 40);
        for (int k = 0; k < parts; ++k) text += pieces[rng() % pieces.size()];
        for (int64_t w : {1, 2, 3, 7, 8, 9, 16, 80})
            for (int64_t tab : {1, 4, 8})
                for (int64_t s = 0; s <= int64_t(text.size()); ++s)
                    ASSERT_EQ(wrap_next_break(text, s, w, tab), reference_break(text, s, w, tab))
                        << "round " << round << " width " << w << " tab " << tab << " start " << s;
    }
}

TEST(Wrap, ASegmentAlwaysHoldsOneCharacter) {
    std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"; // three 2-column characters
    std::vector<std::string> segs = segments(cjk, 1, 4);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0], "\xE4\xB8\xAD");
    EXPECT_EQ(segments(cjk, 2, 4).size(), 3u);
    EXPECT_EQ(segments(cjk, 4, 4).size(), 2u);
    EXPECT_EQ(segments("\t\t", 1, 8).size(), 2u); // a tab wider than the width still fits alone
}

TEST(Wrap, ZeroWidthMarksAndReplacementCharacters) {
    std::string accented = "e\xCC\x81";                                // e + U+0301
    EXPECT_EQ(wrap_next_break(accented + accented + "x", 0, 2, 4), 6); // é é fit 2 columns
    std::string bom = "\xEF\xBB\xBF";                                  // U+FEFF
    EXPECT_EQ(wrap_next_break("ab" + bom + "c", 0, 2, 4), 5);
    EXPECT_EQ(wrap_next_break("\xEF\xBF\xBD"
                              "ab",
                              0, 2, 4),
              4); // U+FFFD counts 1
    EXPECT_EQ(wrap_next_break("\x80"
                              "ab",
                              0, 2, 4),
              2); // a stray continuation: 1 column, 1 byte
    // An invalid lead byte counts 1 column but steps as far as it announces (never past the end).
    EXPECT_EQ(wrap_next_break("\xE4"
                              "abcd",
                              0, 2, 4),
              4);
}

TEST(Wrap, RowsOfALine) {
    Test_Pool tp;
    Rope_Node* root =
        rope_from(tp.alloc(), "\n" + std::string(10, 'a') + "\n" + std::string(11, 'a'));
    EXPECT_EQ(rope_line_rows(root, 0, 10, 4), 1);                   // empty
    EXPECT_EQ(rope_line_rows(root, 1, 10, 4), 1);                   // exactly W
    EXPECT_EQ(rope_line_rows(root, 2, 10, 4), 2);                   // W + 1
    EXPECT_EQ(rope_line_rows(root, 2, 0, 4), 1);                    // wrap off
    EXPECT_EQ(wrap_segment_of(std::string(11, 'a'), 11, 10, 4), 1); // end of line: last segment
    EXPECT_EQ(wrap_segment_of(std::string(20, 'a'), 20, 10, 4), 1);
    EXPECT_EQ(wrap_segment_of(std::string(20, 'a'), 10, 10, 4), 1);
    EXPECT_EQ(wrap_segment_of(std::string(20, 'a'), 9, 10, 4), 0);
}

TEST(RowPlan, WrapOffCutsALongLineAtTheDisplayCap) {
    Test_Pool tp;
    Rope_Node* root = rope_from(tp.alloc(), std::string(20000, 'w') + "\nnext");
    Row_Plan plan;
    rows_begin(&plan, root, nullptr, nullptr, 0, 4, 0, 0, 0);
    std::vector<Row_Id> rows = walk(&plan);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].cut);
    EXPECT_TRUE(rows[0].last);
    EXPECT_EQ(rows[0].end, 8192);
    EXPECT_FALSE(rows[1].cut);
}

TEST(RowPlan, VirtualRowsBeforeALineAndAfterTheLast) {
    Test_Pool tp;
    Rope_Node* root = rope_from(tp.alloc(), numbered_lines(8));
    Vrows v;
    vrows_push(&v, 5, 3, 10); // a hunk deleting three lines before line 5
    vrows_push(&v, 8, 2, 20); // two deleted after the last line (line count 8)
    vrows_finish(&v);
    EXPECT_EQ(vrows_at(&v, 5), 3);
    EXPECT_EQ(vrows_at(&v, 4), 0);
    EXPECT_EQ(vrows_between(&v, 4, 5), 3);
    EXPECT_EQ(vrows_between(&v, 5, 8), 2);
    EXPECT_EQ(vrows_between(&v, 0, 8), 5);
    EXPECT_EQ(vrows_total(&v), 5);

    Row_Plan plan;
    EXPECT_EQ(rows_begin(&plan, root, nullptr, &v, 0, 4, 5, 0, 2), 2);
    std::vector<Row_Id> rows = walk(&plan);
    ASSERT_EQ(rows.size(), 2u + 3u + 2u); // last two virtual rows, lines 5..7, two after
    EXPECT_TRUE(rows[0].is_virtual);
    EXPECT_EQ(rows[0].vrow_index, 1);
    EXPECT_EQ(rows[1].vrow_index, 2);
    EXPECT_EQ(rows[0].line, 5);
    EXPECT_FALSE(rows[2].is_virtual);
    EXPECT_EQ(rows[2].line, 5);
    EXPECT_TRUE(rows[5].is_virtual);
    EXPECT_EQ(rows[5].line, 8);
    EXPECT_EQ(rows[5].vrow_index, 0);
    EXPECT_EQ(rows[6].vrow_index, 1);
}

TEST(RowPlan, FoldsHideLinesAndWrapSplitsThem) {
    Test_Pool tp;
    Rope_Node* root = rope_from(tp.alloc(), "head\nh1\nh2\n" + std::string(25, 'x') + "\n");
    Fold_List folds;
    folds_close(&folds, 0, 2, Fold_Kind::Bracket);
    Row_Plan plan;
    rows_begin(&plan, root, &folds, nullptr, 10, 4, 0, 0, 0);
    std::vector<Row_Id> rows = walk(&plan);
    ASSERT_EQ(rows.size(), 1u + 3u + 1u);
    EXPECT_EQ(rows[0].line, 0);
    EXPECT_EQ(rows[1].line, 3);
    EXPECT_EQ(rows[1].end, 10);
    EXPECT_EQ(rows[3].sub, 2);
    EXPECT_TRUE(rows[3].last);
    EXPECT_EQ(rows[4].line, 4); // the empty last line
    // Starting in the middle of the wrapped line.
    rows_begin(&plan, root, &folds, nullptr, 10, 4, 3, 1, 0);
    rows = walk(&plan);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].sub, 1);
    EXPECT_EQ(rows[0].start, 10);
    EXPECT_FALSE(rows[0].first);
}

TEST(RowPlan, ASecondBeginWithoutEndLogsOnceAndWalksCorrectly) {
    buffer_test::Log_Capture log;
    Test_Pool tp;
    Rope_Node* root = rope_from(tp.alloc(), "a\nb\nc");
    Row_Plan plan;
    rows_begin(&plan, root, nullptr, nullptr, 0, 4, 0, 0, 0);
    Visual_Row r;
    ASSERT_TRUE(rows_next(&plan, &r)); // opens the region
    int64_t open = thread_scratch().open_regions;
    rows_begin(&plan, root, nullptr, nullptr, 0, 4, 1, 0, 0);
    EXPECT_EQ(thread_scratch().open_regions, open - 1);
    std::vector<Row_Id> rows = walk(&plan);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].line, 1);
    EXPECT_EQ(rows[1].line, 2);
    EXPECT_EQ(log.count("buffer/rowplan: rows_begin on an iterator whose previous walk never "
                        "called rows_end"),
              1);
    EXPECT_EQ(thread_scratch().open_regions, open - 1);
}

TEST(RowMotion, MoveDownHasNoGoalColumn) {
    View v(std::string(60, 'a') + "\n0123456789\n" + std::string(60, 'b'));
    cursor_set(v.c, v.root, 0, 40, true);
    cursor_row_down(v.c, v.root);
    EXPECT_EQ(v.c->line, 1);
    EXPECT_EQ(v.c->col, 9);
    cursor_row_down(v.c, v.root);
    EXPECT_EQ(v.c->line, 2);
    EXPECT_EQ(v.c->col, 9);
    cursor_row_down(v.c, v.root); // nothing on the last line
    EXPECT_EQ(v.c->line, 2);
    cursor_row_up(v.c, v.root);
    cursor_row_up(v.c, v.root);
    cursor_row_up(v.c, v.root);
    EXPECT_EQ(v.c->line, 0);
    cursor_row_up(v.c, v.root);
    EXPECT_EQ(v.c->line, 0);
}

TEST(RowMotion, ByWrapSegments) {
    View v(std::string(25, 'a') + "\nshort\n" + std::string(12, 'c'));
    v.c->wrap_width = 10;
    cursor_set(v.c, v.root, 0, 3, true);
    cursor_row_up(v.c, v.root); // segment 0 of line 0: nothing
    EXPECT_EQ(v.c->line, 0);
    EXPECT_EQ(v.c->col, 3);
    cursor_row_down(v.c, v.root);
    EXPECT_EQ(v.c->col, 13);
    cursor_row_down(v.c, v.root);
    EXPECT_EQ(v.c->col, 23);
    cursor_row_down(v.c, v.root); // to line 1, offset 3 in its only segment
    EXPECT_EQ(v.c->line, 1);
    EXPECT_EQ(v.c->col, 3);
    cursor_row_up(v.c, v.root); // to the last segment of line 0: 20 + 3
    EXPECT_EQ(v.c->line, 0);
    EXPECT_EQ(v.c->col, 23);

    cursor_set(v.c, v.root, 0, 2, true);
    cursor_move_rows(v.c, v.root, 4); // 0:1, 0:2, 1:0, 2:0
    EXPECT_EQ(v.c->line, 2);
    EXPECT_EQ(v.c->col, 2);
    cursor_move_rows(v.c, v.root, 10); // stops on the last segment of the last line
    EXPECT_EQ(v.c->line, 2);
    EXPECT_EQ(v.c->col, 11); // offset 2 of "cc" clamped to the last character
    cursor_move_rows(v.c, v.root, -3);
    EXPECT_EQ(v.c->line, 0);
    EXPECT_EQ(v.c->col, 21);
    cursor_move_rows(v.c, v.root, -10);
    EXPECT_EQ(v.c->line, 0);
    EXPECT_EQ(v.c->col, 1);
}

TEST(RowMotion, OverClosedFolds) {
    View v(numbered_lines(30));
    folds_close(&v.folds, 2, 20, Fold_Kind::Bracket);
    cursor_set(v.c, v.root, 2, 0, true);
    cursor_row_down(v.c, v.root);
    EXPECT_EQ(v.c->line, 21);
    cursor_row_up(v.c, v.root);
    EXPECT_EQ(v.c->line, 2);
    v.c->wrap_width = 40;
    cursor_row_down(v.c, v.root);
    EXPECT_EQ(v.c->line, 21);
    cursor_row_up(v.c, v.root);
    EXPECT_EQ(v.c->line, 2);
}

TEST(RowMotion, ToTheRowsOfTheView) {
    View v(numbered_lines(10));
    v.c->height = 5;
    cursor_to_view_row(v.c, v.root, 3);
    EXPECT_EQ(v.c->line, 3);
    EXPECT_EQ(v.c->col, 0);
    cursor_to_view_row(v.c, v.root, 50);
    EXPECT_EQ(v.c->line, 9);

    View w(std::string(25, 'a') + "\n" + std::string(15, 'b'));
    w.c->wrap_width = 10;
    w.c->height = 10;
    cursor_to_view_row(w.c, w.root, 2);
    EXPECT_EQ(w.c->line, 0);
    EXPECT_EQ(w.c->col, 20);
    cursor_to_view_row(w.c, w.root, 40); // beyond the last row: last line, last segment
    EXPECT_EQ(w.c->line, 1);
    EXPECT_EQ(w.c->col, 10);

    View x(numbered_lines(6));
    vrows_push(&x.vrows, 1, 2, 0);
    vrows_finish(&x.vrows);
    x.c->vrows = &x.vrows;
    x.c->height = 10;
    cursor_to_view_row(x.c, x.root, 1); // a virtual row: the first real row after it
    EXPECT_EQ(x.c->line, 1);
    cursor_to_view_row(x.c, x.root, 3);
    EXPECT_EQ(x.c->line, 1);
    cursor_to_view_row(x.c, x.root, 4);
    EXPECT_EQ(x.c->line, 2);
    cursor_to_view_row(x.c, x.root, 99);
    EXPECT_EQ(x.c->line, 5);
}

TEST(RowMotion, ViewRowOfLineAndSegmentColumns) {
    View v(std::string(25, 'a') + "\nxy\n");
    v.c->wrap_width = 10;
    v.c->top_sub = 7; // cut to the last segment (2) for the question
    View_Row r = view_row_of_line(v.c, v.root, 1, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.row, 1);
    v.c->top_sub = 1;
    EXPECT_EQ(view_row_of_line(v.c, v.root, 0, 24).row, 1);
    EXPECT_EQ(view_row_of_line(v.c, v.root, 0, 3).row, -1);
    folds_close(&v.folds, 0, 1, Fold_Kind::Manual);
    EXPECT_FALSE(view_row_of_line(v.c, v.root, 1, 0).ok);
    EXPECT_FALSE(view_row_of_line(v.c, nullptr, 0, 0).ok);

    Cursor secondary;
    secondary.line = 0;
    secondary.col = 23;
    EXPECT_EQ(cursor_segment_col(&secondary, v.root, 10, 4), 3);
    EXPECT_EQ(cursor_segment_col(&secondary, v.root, 0, 4), 23);
}

TEST(RowMotion, FarJumpsWithWrapDoNotWalkTheText) {
    // 200,000 wrapped lines: following the cursor to the end must reach it from the cursor's side.
    std::string s;
    for (int i = 0; i < 200000; ++i)
        s += "a fairly long line of text that wraps at forty columns\n";
    View v(s);
    v.c->wrap_width = 40;
    v.c->height = 30;
    cursor_set(v.c, v.root, 200000, 0, true);
    EXPECT_EQ(v.c->line, 200000);
    EXPECT_EQ(cursor_display_row(v.c, v.root, v.c->line, 0), 29);
    EXPECT_TRUE(cursor_in_view(v.c, v.root));
    cursor_set(v.c, v.root, 0, 0, true);
    EXPECT_EQ(v.c->top, 0);
    EXPECT_EQ(v.c->top_sub, 0);
}

// Lines are read in place from their leaf when they lie in one, copied when they run across
// leaves or past the display cap: every row must carry the same bytes and offset as a fetch of its
// line would.
TEST(RowPlan, RowsCarryTheirLinesBytesAndOffsetAcrossLeaves) {
    Test_Pool tp;
    std::mt19937 rng(7);
    // Many small inserts give many leaves; long lines cross leaf boundaries and the cap.
    std::string text;
    Rope_Node* root = rope_create(tp.alloc());
    for (int i = 0; i < 400; ++i) {
        int kind = int(rng() % 10);
        size_t n = kind == 0 ? 0 : kind == 1 ? 600 + rng() % 900 : kind == 2 ? 9000 : rng() % 60;
        std::string line(n, char('a' + i % 26));
        if (kind == 3 && n > 2) line[n / 2] = '\t';
        std::string piece = line + "\n";
        // At the start of a line.
        size_t at = 0;
        if (!text.empty()) {
            size_t nl = text.rfind('\n', rng() % text.size());
            at = nl == std::string::npos ? 0 : nl + 1;
        }
        text.insert(at, piece);
        root = rope_insert(root, int64_t(at), piece, tp.alloc());
    }
    text += "tail without newline";
    root = rope_insert(root, int64_t(text.size()) - 20, "tail without newline", tp.alloc());
    ASSERT_EQ(buffer_test::text_of(root), text);
    Fold_List folds;
    folds_close(&folds, 30, 45, Fold_Kind::Manual);
    struct Case {
        int64_t wrap;
        const Fold_List* folds;
        int64_t top, sub;
    } cases[] = {{0, nullptr, 0, 0},
                 {0, &folds, 10, 0},
                 {37, nullptr, 0, 0},
                 {37, &folds, 20, 2},
                 {0, nullptr, 399, 0}};
    std::pmr::monotonic_buffer_resource mem;
    for (const Case& c : cases) {
        SCOPED_TRACE("wrap " + std::to_string(c.wrap) + " top " + std::to_string(c.top));
        Row_Plan plan;
        rows_begin(&plan, root, c.folds, nullptr, c.wrap, 4, c.top, c.sub, 0);
        Visual_Row row;
        int64_t rows = 0, last_line = -1;
        while (rows_next(&plan, &row)) {
            ++rows;
            if (row.line == last_line) continue;
            last_line = row.line;
            Capped_Line want =
                rope_get_line_capped(root, row.line, c.wrap > 0 ? 0 : display_line_cap, &mem);
            ASSERT_EQ(row.text, std::string_view(want.text)) << "line " << row.line;
            ASSERT_EQ(row.line_offset, rope_line_start(root, row.line)) << "line " << row.line;
            if (row.last) {
                ASSERT_EQ(row.cut, want.truncated) << "line " << row.line;
            }
        }
        rows_end(&plan);
        EXPECT_GT(rows, 300 - c.top);
        EXPECT_EQ(last_line, rope_line_count(root) - 1);
    }
}

namespace {

// A long line of words, numbers and operators with, every so often, a run of multi-byte
// characters, a tab, a zero-width mark, a long word or a long run of blanks.
std::string long_mixed_line(size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    static const char* pieces[] = {"alpha ",
                                   "beta_2 ",
                                   "= ",
                                   "(x, y) ",
                                   "\"str\" ",
                                   "42 ",
                                   "\xC3\xA9t\xC3\xA9 ",
                                   "\xE6\xBC\xA2\xE5\xAD\x97 ",
                                   "\t",
                                   "e\xCC\x81 ",
                                   "return ",
                                   "f  (",
                                   ");"};
    std::string s;
    while (s.size() < bytes) {
        unsigned k = rng() % 40;
        if (k == 0)
            s += std::string(300, 'w') + " ";
        else if (k == 1)
            s += std::string(250, ' ');
        else
            s += pieces[k % 13];
    }
    return s;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool word_byte(char c) {
    auto b = uint8_t(c);
    return b >= 0x80 || b == '_' || std::isalnum(b);
}

} // namespace

// With a row limit a long wrapped line is fetched from its start through the word and blanks its
// last row ends in and the tail after them, not to its end; its rows are those of a whole-line
// walk, and rows past the limit still come.
TEST(RowPlan, ALimitedWalkFetchesALongWrappedLineOnlyThroughItsRows) {
    Test_Pool tp;
    std::string line = long_mixed_line(300000, 3);
    std::string text = "before\n" + line + "\nafter\n";
    // Leaves of an edited text, which the line runs across, and one leaf holding the whole text,
    // as a file loads, where the line is read in place.
    Rope_Node* roots[] = {rope_from(tp.alloc(), text),
                          _new_leaf(tp.alloc(), text.data(), int64_t(text.size()))};
    struct Case {
        int64_t wrap, sub, rows, tail;
    } cases[] = {{100, 0, 37, 16},    {100, 1000, 37, 16}, {37, 5, 1, 0},
                 {100, 2990, 37, 16}, {200, 0, 60, 40},    {1, 20000, 3, 16}};
    for (const Case& c : cases)
        for (Rope_Node* root : roots) {
            SCOPED_TRACE("wrap " + std::to_string(c.wrap) + " sub " + std::to_string(c.sub) +
                         (root == roots[0] ? " across leaves" : " in one leaf"));
            Row_Plan whole;
            rows_begin(&whole, root, nullptr, nullptr, c.wrap, 4, 1, c.sub, 0);
            std::vector<Row_Id> want = walk(&whole, int(c.rows + 5));
            Row_Plan plan;
            rows_begin(&plan, root, nullptr, nullptr, c.wrap, 4, 1, c.sub, 0);
            rows_limit(&plan, c.rows, c.tail);
            Visual_Row r;
            std::vector<Row_Id> got;
            for (int i = 0; i < c.rows + 5 && rows_next(&plan, &r); ++i) {
                got.push_back({r.is_virtual, r.line, r.sub, r.vrow_index, r.start, r.end, r.first,
                               r.last, r.cut});
                if (r.line != 1) continue;
                ASSERT_EQ(r.line_len, int64_t(line.size()));
                ASSERT_EQ(line.compare(0, r.text.size(), r.text), 0) << "a prefix of the line";
                ASSERT_GE(int64_t(r.text.size()), r.end);
                if (i + 1 == c.rows && !r.last) {
                    // Fetched past the word and blanks at the row's end, and the tail after them.
                    size_t f = size_t(r.end);
                    while (f < line.size() && word_byte(line[f])) ++f;
                    size_t g = f;
                    while (g > 0 && blank(line[g - 1])) --g;
                    if (g > 0 && word_byte(line[g - 1]))
                        while (f < line.size() && blank(line[f])) ++f;
                    EXPECT_GE(r.text.size(), std::min(line.size(), f + size_t(c.tail)));
                    EXPECT_LT(r.text.size(), size_t(r.end) + 700 + size_t(c.tail))
                        << "no further than the last row's word";
                }
            }
            rows_end(&plan);
            EXPECT_EQ(got, want);
        }
}

TEST(RowPlan, TheTrailingBlanksOfAPartlyFetchedLineAreFoundInTheRope) {
    Test_Pool tp;
    std::string body = long_mixed_line(100000, 5);
    while (!body.empty() && blank(body.back())) body.pop_back();
    struct Case {
        const char* what;
        std::string line;
    } cases[] = {
        {"no blanks at the end", body + "x"},
        {"blanks past what is fetched", body + std::string(5000, ' ') + "\t "},
        {"one blank", body + " "},
        {"blanks from inside what is fetched", "abc;" + std::string(100000, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "x\n" + c.line + "\nz";
        for (Rope_Node* root : {rope_from(tp.alloc(), text),
                                _new_leaf(tp.alloc(), text.data(), int64_t(text.size()))}) {
            Row_Plan plan;
            rows_begin(&plan, root, nullptr, nullptr, 80, 4, 1, 0, 0);
            rows_limit(&plan, 4, 16);
            Visual_Row r;
            ASSERT_TRUE(rows_next(&plan, &r));
            ASSERT_LT(r.text.size(), c.line.size()) << "fetched in part";
            size_t t = c.line.size();
            while (t > 0 && blank(c.line[t - 1])) --t;
            EXPECT_EQ(row_trailing_blank_start(root, r), int64_t(t));
            rows_end(&plan);
        }
    }
}

// The caret's segment is fetched alone; it is the segment the whole line gives for the column,
// cut to the line's length.
TEST(RowPlan, TheSegmentAtAColumnIsTheWholeLinesSegment) {
    Test_Pool tp;
    std::string line = long_mixed_line(200000, 9);
    Rope_Node* root = rope_from(tp.alloc(), line + "\n");
    std::pmr::monotonic_buffer_resource mem;
    for (int64_t w : {1, 7, 100}) {
        for (int64_t col :
             {int64_t(0), int64_t(99), int64_t(100), int64_t(12345), int64_t(line.size()) - 1,
              int64_t(line.size()), int64_t(line.size()) + 50}) {
            SCOPED_TRACE("wrap " + std::to_string(w) + " col " + std::to_string(col));
            Segment_Text st = rope_segment_at_col(root, 0, col, w, 4, &mem);
            int64_t c = std::min<int64_t>(col, int64_t(line.size()));
            EXPECT_EQ(st.col, c);
            Segment want = wrap_segment(line, wrap_segment_of(line, c, w, 4), w, 4);
            EXPECT_EQ(st.segment.start, want.start);
            EXPECT_EQ(st.segment.end, want.end);
            EXPECT_EQ(
                std::string_view(st.text),
                std::string_view(line).substr(size_t(want.start), size_t(want.end - want.start)));
        }
    }
}

namespace {

// The segment starts of a fresh walk of a text, and the index of the segment holding column c.
std::vector<int64_t> fresh_starts(std::string_view text, int64_t w, int64_t t) {
    std::vector<int64_t> starts{0};
    for (int64_t p = 0;;) {
        int64_t e = wrap_next_break(text, p, w, t);
        if (e >= int64_t(text.size())) break;
        starts.push_back(p = e);
    }
    return starts;
}

// What the remembered breaks of line `line` answer, checked against a fresh walk of its text: the
// row count, every 13th segment and the last 40 of them, and the segment of every 61st column and
// of the columns next to each sampled start.
void expect_index_matches_walk(const Rope_Node* root, int64_t line, int64_t w, int64_t t) {
    std::pmr::string got = rope_get_line(root, line, std::pmr::new_delete_resource());
    std::string_view text = got;
    int64_t n = int64_t(text.size());
    std::vector<int64_t> starts = fresh_starts(text, w, t);
    int64_t rows = int64_t(starts.size());
    ASSERT_EQ(rope_line_rows(root, line, w, t), rows);
    auto end_of = [&](int64_t i) { return i + 1 < rows ? starts[size_t(i + 1)] : n; };
    // The segment a fresh walk puts column c in (wrap_segment_of on the text).
    auto fresh_of = [&](int64_t c) {
        if (c >= n) return rows - 1;
        return std::max<int64_t>(
            int64_t(std::upper_bound(starts.begin(), starts.end(), c) - starts.begin()) - 1, 0);
    };
    ASSERT_EQ(fresh_of(n / 2), wrap_segment_of(text, n / 2, w, t));
    const int64_t step = std::max<int64_t>(13, rows / 200);
    for (int64_t i = 0; i < rows + 2; i += (i >= rows - 40 ? 1 : step)) {
        int64_t k = std::min(i, rows - 1);
        Segment s = rope_wrap_segment(root, line, i, w, t);
        ASSERT_EQ(s.start, starts[size_t(k)]) << "segment " << i;
        ASSERT_EQ(s.end, end_of(k)) << "segment " << i;
        for (int64_t c : {starts[size_t(k)] - 1, starts[size_t(k)], end_of(k) - 1})
            ASSERT_EQ(rope_wrap_segment_of(root, line, c, w, t), fresh_of(c)) << "column " << c;
    }
    for (int64_t c = -1; c <= n + 1; c += std::max<int64_t>(61, n / 300))
        ASSERT_EQ(rope_wrap_segment_of(root, line, c, w, t), fresh_of(c)) << "column " << c;
    ASSERT_EQ(rope_wrap_segment_of(root, line, n, w, t), rows - 1);
}

} // namespace

// A long line's remembered breaks answer as a fresh walk of its text after edits at its start,
// middle and end, across the line's end and above it, at other widths and for an older root (an
// undo snapshot); an edit near the end walks on only from the breaks before it.
TEST(WrapIndex, RememberedBreaksMatchAFreshWalkAfterEdits) {
    Test_Pool tp;
    _wrap_index_clear();
    std::string line = long_mixed_line(60000, 11);
    Rope_Node* root = rope_from(tp.alloc(), "before\n" + line + "\nafter\n");
    int64_t L = 1;
    struct Step {
        const char* name;
        int64_t at_line; // the line the edit goes to (-1: no edit)
        int64_t col;     // its column; -1 for the line's end
        std::string insert;
        int64_t remove; // bytes removed there first
        int64_t line_after;
    } steps[] = {
        {"fresh", -1, 0, "", 0, 1},
        {"typed at the end", 1, -1, "x", 0, 1},
        {"a wide character at the end", 1, -1, "\xE6\xBC\xA2", 0, 1},
        {"a tab before the last byte", 1, -2, "\t", 0, 1},
        {"a zero-width mark in the middle", 1, 30011, "\xCC\x81", 0, 1},
        {"deleted in the middle", 1, 20000, "", 77, 1},
        {"typed at the start", 1, 0, "q", 0, 1},
        {"a line above", 0, 0, "new\n", 0, 2},
        {"the line below joined", 2, -1, "", 1, 2},
        {"split after its start", 2, 5000, "\n", 0, 2},
        {"its first line joined again", 2, 5000, "", 1, 2},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        if (st.at_line >= 0) {
            int64_t len = rope_line_len(root, st.at_line);
            int64_t col = st.col == -1 ? len : st.col == -2 ? len - 1 : st.col;
            int64_t off = rope_line_start(root, st.at_line) + col;
            if (st.remove > 0) root = rope_delete(root, off, st.remove, tp.alloc());
            if (!st.insert.empty()) root = rope_insert(root, off, st.insert, tp.alloc());
        }
        L = st.line_after;
        for (int64_t w : {37, 100, 1})
            for (int64_t t : {4, 8}) {
                SCOPED_TRACE("width " + std::to_string(w) + " tab " + std::to_string(t));
                expect_index_matches_walk(root, L, w, t);
            }
    }
    // An older root, kept as undo keeps one: indexed apart, the current one's index stays.
    Rope_Node* before = rope_retain(root);
    int64_t end = rope_line_start(root, L) + rope_line_len(root, L);
    root = rope_insert(root, end, "undone", tp.alloc());
    expect_index_matches_walk(root, L, 37, 4);
    expect_index_matches_walk(before, L, 37, 4);
    expect_index_matches_walk(root, L, 37, 4);
    // Typed at the end: the walk goes on from a break at most a stride before the edit.
    expect_index_matches_walk(root, L, 100, 4);
    for (int k = 0; k < 20; ++k) {
        end = rope_line_start(root, L) + rope_line_len(root, L);
        root = rope_insert(root, end, "z", tp.alloc());
        _wrap_index_walked = 0;
        EXPECT_EQ(rope_wrap_segment_of(root, L, rope_line_len(root, L), 100, 4),
                  rope_line_rows(root, L, 100, 4) - 1);
        EXPECT_LT(_wrap_index_walked, 3 * wrap_index_stride) << "after key " << k;
    }
    expect_index_matches_walk(root, L, 100, 4);
    rope_release(before, tp.alloc());
    rope_release(root, tp.alloc());
    _wrap_index_clear();
}

// A windowed walk fetches a long wrapped line only through the rows it is to give; they are the
// rows of a whole-line walk, with the bytes of the line at their place, the trailing blanks are
// found as in the whole line, and rows past the window still come.
TEST(RowPlan, AWindowedWalkFetchesALongWrappedLineOnlyThroughItsRows) {
    Test_Pool tp;
    _wrap_index_clear();
    std::string line = long_mixed_line(300000, 3) + "  \t ";
    std::string text = "before\n" + line + "\nafter\n";
    Rope_Node* root = rope_from(tp.alloc(), text);
    int64_t trail = int64_t(line.size());
    while (trail > 0 && blank(line[size_t(trail - 1)])) --trail;
    struct Case {
        int64_t wrap, sub, rows, margin = 0;
    } cases[] = {{100, 0, 37},       {100, 1000, 37},     {37, 5, 1},
                 {80, 3000, 40},     {1, 20000, 3},       {100, 1000000, 5},
                 {100, 1000, 37, 4}, {80, 3000, 40, 300}, {100, 0, 3, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE("wrap " + std::to_string(c.wrap) + " sub " + std::to_string(c.sub) +
                     " margin " + std::to_string(c.margin));
        Row_Plan whole;
        rows_begin(&whole, root, nullptr, nullptr, c.wrap, 4, 1, c.sub, 0);
        std::vector<Row_Id> want = walk(&whole, int(c.rows + 5));
        Row_Plan plan;
        rows_begin(&plan, root, nullptr, nullptr, c.wrap, 4, 1, c.sub, 0);
        rows_window(&plan, c.rows, c.margin);
        Visual_Row r;
        std::vector<Row_Id> got;
        for (int i = 0; i < c.rows + 5 && rows_next(&plan, &r); ++i) {
            got.push_back({r.is_virtual, r.line, r.sub, r.vrow_index, r.start, r.end, r.first,
                           r.last, r.cut});
            if (r.line != 1) continue;
            ASSERT_EQ(r.line_len, int64_t(line.size()));
            ASSERT_LE(r.text_from, r.start);
            ASSERT_GE(r.text_from + int64_t(r.text.size()), r.end);
            ASSERT_EQ(line.compare(size_t(r.text_from), r.text.size(), r.text), 0);
            EXPECT_EQ(row_trailing_blank_start(root, r), trail);
            if (i < c.rows) {
                EXPECT_LE(int64_t(r.text.size()), c.rows * 4 * (c.wrap + 4) + 4 + 2 * c.margin)
                    << "no more than the window's rows";
                // The margin on either side, for what a search match across the rows' ends takes.
                EXPECT_LE(r.text_from, std::max<int64_t>(0, r.start - c.margin));
                EXPECT_GE(r.text_from + int64_t(r.text.size()),
                          std::min<int64_t>(r.line_len, r.end + c.margin));
            }
        }
        rows_end(&plan);
        EXPECT_EQ(got, want);
    }
    rope_release(root, tp.alloc());
    _wrap_index_clear();
}
