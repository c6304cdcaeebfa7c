/*
 * Paints the file-tree pane for directories and files that the test itself makes, then compares
 * the screen cell by cell. A test creates entries under proj, opens the tree, expands folders and
 * paints, in that order, since the rows come from what was found and expanded. The screen is read
 * twice: as text, and as one letter per cell for the foreground colour, so a right glyph in a
 * wrong colour fails too. Hover, git marks and the status flag are globals of filetree that tests
 * set directly before a paint. The last test checks the name cutting alone and needs no screen.
 */
#include "tui/tree.h"

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/editor/theme.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/filetree/tree_test_support.h"
#include "tui/paint.h"
#include "tui/screen_test_support.h"

namespace {

using editor::Slot;
using tui_test::row_text;
using Rows = std::vector<std::string>;

// The row filled with blanks to `cells` characters.
std::string pad(std::string s, size_t cells) {
    // Counts characters, not bytes: a UTF-8 continuation byte has the form 10xxxxxx and is
    // skipped, so "…" is three bytes but one character. A string already at or past the width
    // comes back unchanged.
    size_t chars = 0;
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    if (chars < cells) s.append(cells - chars, ' ');
    return s;
}
Rows padded(Rows rows, size_t cells) {
    for (std::string& r : rows) r = pad(r, cells);
    return rows;
}

// One character per cell naming its foreground: ' ' for a blank cell.
std::string style_row(int32_t y, int32_t w) {
    // The first entry whose colour matches gives the letter, so if a theme paints two slots alike
    // the earlier one wins. A colour outside the table gives '?', which no expected row contains.
    struct Name {
        Slot slot;
        char c;
    } names[] = {
        {Slot::Tree_Indent_Guide, 'g'}, {Slot::Tree_Chevron, 'c'},
        {Slot::Tree_Dir_Fg, 'd'},       {Slot::Syn_Text, 't'},
        {Slot::Syn_Comment, 'm'},       {Slot::Line_Num_Active, 'h'},
        {Slot::Gitdiff_Modified, 'M'},  {Slot::Tree_Git_Untracked, 'U'},
        {Slot::Diag_Error, 'E'},
    };
    std::string out;
    for (int32_t x = 0; x < w; ++x) {
        const tui::Cell* c = tui::back_cell(x, y);
        // A null cell counts as blank, and so does a space whatever its foreground, so padding
        // needs no letter in the expected rows.
        if (!c || c->rune == ' ') {
            out += ' ';
            continue;
        }
        char name = '?';
        for (const Name& n : names) {
            if (c->fg == tui::rgb_of(editor::theme[n.slot])) {
                name = n.c;
                break;
            }
        }
        out += name;
    }
    return out;
}

struct Tree_Paint : filetree_test::Tree_Dir_Test {
    void SetUp() override {
        Tree_Dir_Test::SetUp();
        mkdir("proj");
        // With the root at proj, paths given to file and mkdir begin with "proj/" while those
        // given to expand are relative to it.
        grep::set_root_override(base + "/proj");
    }
    void TearDown() override {
        // The flag is global: left set, it would bring the git mark column into the next test's
        // panes.
        filetree::status_loaded = false;
        Tree_Dir_Test::TearDown();
    }
    void open_tree() {
        filetree::toggle();
        ASSERT_NE(filetree::tree_editor, nullptr);
    }
    void expand_all(std::initializer_list<const char*> paths) {
        for (const char* p : paths) expand(p);
        // One refresh after the last folder serves the whole list; paint does not refresh the rows
        // itself.
        filetree::_refresh_content();
    }
    // Paints the tree pane as the frame does: through the pane painter.
    void paint(int32_t w, int32_t h, bool focused = true) {
        tui_test::fresh_screen(w, h);
        tui::draw_pane(filetree::tree_editor, focused, 0, 0, w, h, {});
    }
    static Rows texts(int32_t from, int32_t to) {
        Rows out;
        for (int32_t y = from; y < to; ++y) out.push_back(row_text(y));
        return out;
    }
    static Rows styles(int32_t from, int32_t to, int32_t w) {
        Rows out;
        for (int32_t y = from; y < to; ++y) out.push_back(style_row(y, w));
        return out;
    }
};

TEST_F(Tree_Paint, GuidesChevronsNamesAndTheEllipsis) {
    mkdir("proj/d1");
    mkdir("proj/d1/d2");
    mkdir("proj/d1/d2/d3");
    file("proj/d1/d2/d3/last.c");
    file("proj/.env");
    file("proj/a_very_long_file_name_that_does_not_fit.txt");
    open_tree();
    expand_all({"d1", "d1/d2", "d1/d2/d3"});
    // Eight rows are the header, six entries and the status row; the comparisons stop before the
    // status row.
    paint(30, 8);
    // The long name starts at column 3, and 25 of its characters plus "…" end at column 28,
    // leaving the last of the 30 columns blank. The bar in column 0 marks the selected row, d1.
    EXPECT_EQ(texts(0, 7), padded(
                               {
                                   " proj              + ▤ ↻ ⊟ ↑",
                                   "▎▾ d1",
                                   " │ ▾ d2",
                                   " │ │ ▾ d3",
                                   " │ │ └   last.c",
                                   "   .env",
                                   "   a_very_long_file_name_tha…",
                               },
                               30));
    // The bar takes the directory colour, the branch "└" the guide colour, and "…" the colour of
    // the name it cuts. The dot file is in the comment colour.
    EXPECT_EQ(styles(0, 7, 30), padded(
                                    {
                                        " hhhh              c c c c c",
                                        "dc dd",
                                        " g c dd",
                                        " g g c dd",
                                        " g g g   tttttt",
                                        "   mmmm",
                                        "   tttttttttttttttttttttttttt",
                                    },
                                    30));
    EXPECT_TRUE(tui::back_cell(1, 0)->attrs & tui::Attr_Bold);
    // The file at depth 3 starts at x + 9.
    EXPECT_EQ(tui::back_cell(9, 4)->rune, uint32_t('l'));
}

TEST_F(Tree_Paint, TheGitMarkColumnOnlyOnceStatusArrived) {
    mkdir("proj/src");
    file("proj/src/a.c");
    file("proj/.dot");
    file("proj/new.txt");
    file("proj/ignored.o");
    open_tree();
    expand_all({"src"});
    // mark_rows addresses deco by row index, so this order must hold: deco[1] is src/a.c and
    // deco[4] is new.txt.
    ASSERT_EQ(paths(), (Rows{"src", "src/a.c", ".dot", "ignored.o", "new.txt"}));
    // A git kind is a bit pattern inside an entry's decorations; it is or-ed in below so that bits
    // already there survive.
    auto kind = [](filetree::Git_Kind k) { return static_cast<filetree::Deco>(k); };
    auto mark_rows = [&] {
        using K = filetree::Git_Kind;
        filetree::deco[0] |= kind(K::Conflict);
        filetree::deco[1] |= kind(K::Conflict);
        filetree::deco[2] |= kind(K::Modified);
        filetree::deco[3] |= kind(K::Ignored);
        filetree::deco[4] |= kind(K::Untracked);
    };
    // Kinds in the decorations but no status loaded: no column, names as plain rows.
    mark_rows();
    paint(20, 7);
    EXPECT_EQ(texts(1, 6),
              padded({"▎▾ src", " └   a.c", "   .dot", "   ignored.o", "   new.txt"}, 20));
    // Only the flag changes between the two paints. The marks set above are still in deco, so the
    // difference in the rows comes from the flag alone.
    filetree::status_loaded = true;
    paint(20, 7);
    // The mark sits in column 17 of 20. The same Conflict kind shows as "•" on the folder and as
    // "U" on the file.
    EXPECT_EQ(texts(1, 6), padded(
                               {
                                   "▎▾ src           •",
                                   " └   a.c         U",
                                   "   .dot          M",
                                   "   ignored.o",
                                   "   new.txt       ?",
                               },
                               20));
    // Letters here name colours: U is the untracked colour, whose mark is "?", while the conflict
    // mark "U" appears as E. The folder's name turns to the error colour but its chevron keeps its
    // own.
    EXPECT_EQ(styles(1, 6, 20), padded(
                                    {
                                        "dc EEE           E",
                                        " g   EEE         E",
                                        "   mmmm          M", // a dot file is dimmed, its mark not
                                        "   mmmmmmmmm",       // ignored: dimmed, no mark
                                        "   UUUUUUU       U",
                                    },
                                    20));
}

TEST_F(Tree_Paint, NarrowShortAndEmptyPanes) {
    open_tree();
    // The buttons take nine columns and end two before the right edge, so at width 13 they start
    // at column 2 and the root's name has no room. At width 20 they start at column 9 and "proj"
    // fits.
    paint(13, 4);
    EXPECT_EQ(texts(0, 2), padded({"  + ▤ ↻ ⊟ ↑", "▎(empty)"}, 13));
    EXPECT_EQ(styles(1, 2, 13), (Rows{"dmmmmmmm     "}));
    // With two rows the header and the status row use up the height, so no entry or "(empty)" row
    // is painted.
    paint(20, 2);
    EXPECT_EQ(row_text(0), pad(" proj    + ▤ ↻ ⊟ ↑", 20));
    // Below it only the ordinary status row.
    EXPECT_NE(row_text(1).find("RESULTS"), std::string::npos) << row_text(1);
}

TEST_F(Tree_Paint, SelectionHoverAndOpenFilesAreTinted) {
    file("proj/a.txt");
    file("proj/b.txt");
    file("proj/c.txt");
    // Fetched before the tree opens, because the last step gives the focus back to this editor.
    editor::Editor* other = focused();
    editor::editor_set_content(other, "", base + "/proj/c.txt");
    open_tree();
    // Row 2 is the screen row of b.txt: the header is row 0 and the selected a.txt row 1.
    filetree::hover_row = 2;
    paint(20, 6);
    // Column 10 lies right of the names, which end at column 7, so the tint must reach beyond the
    // text. These are pointers into the screen, so their colours are compared before the next
    // paint.
    const tui::Cell* hovered = tui::back_cell(10, 2);
    const tui::Cell* selected = tui::back_cell(10, 1);
    Rows bars;
    for (int32_t y = 1; y <= 3; ++y) bars.push_back(row_text(y, 0, 1));
    EXPECT_EQ(bars, (Rows{"▎", " ", " "}));
    tui::Rgb bg = tui::rgb_of(editor::theme[Slot::Bg]);
    EXPECT_NE(selected->bg, bg);
    EXPECT_NE(hovered->bg, bg);
    EXPECT_NE(tui::back_cell(10, 3)->bg, hovered->bg) << "c.txt: open, not hovered";
    EXPECT_NE(tui::back_cell(10, 3)->bg, bg);
    // The focus on the pane that shows c.txt marks its row with the bar.
    panetree::focus_editor(other);
    paint(20, 6, false);
    EXPECT_EQ(row_text(3, 0, 1), "▎");
}

TEST(Ellipsize, CutsAtCharactersNarrowerThanTheRoom) {
    std::pmr::monotonic_buffer_resource mem;
    struct Case {
        const char* text;
        int32_t columns;
        const char* out;
    } cases[] = {
        {"abcdef", 4, "abc…"},
        {"日本語", 4, "日…"}, // a wide character that would reach the room's edge goes
        {"日本語", 5, "日本…"},
        {"abc", 1, ""},
        {"abc", 0, ""},
        {"e\xCC\x81xyz", 3, "e\xCC\x81x…"}, // a combining mark stays with its letter
    };
    // The kept text must be narrower than the room, which leaves a column for "…". With room 4,
    // "日" takes 2 columns and "本" would reach 4, so it is dropped; with room 5 both fit. Room 1
    // leaves nothing to keep, and then "…" is omitted too.
    for (const Case& c : cases) EXPECT_EQ(tui::_ellipsize(c.text, c.columns, &mem), c.out);
}

} // namespace
