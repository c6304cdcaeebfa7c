// The file tree's pane body as the window frame records it: tints, guides, chevrons, names in git
// colours, the git column, the header and its buttons, and the rows under the scroll position.
#include "windows/paint/pane_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/editor/theme.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/filetree/tree_test_support.h"
#include "windows/base/app.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/pane_paint.h"

namespace {

using editor::Slot;
using filetree::Git_Kind;
using windows::Paint_Command;
using windows::Paint_Kind;

// The tests compare coordinates with ==, which holds because these sizes are small whole numbers
// that a float stores exactly.
constexpr float cw = 8, lh = 16;
// The pane starts away from the origin, so a position that leaves out the pane's offset does not
// match the expected one.
constexpr int32_t px = 10, py = 20, pw = 640;

// Opens the tree over the base fixture's directory, records its pane into the global
// windows::paint_list and searches the recorded commands by kind, colour and position. A test
// creates its files first, then calls open, changes filetree's global state as needed, and calls
// paint before it looks at the list.
struct Tree_Pane : filetree_test::Tree_Dir_Test {
    windows::App app;
    // Read when the fixture is constructed, so before SetUp and before a test body changes the
    // global flag; TearDown puts it back.
    bool saved_status = filetree::status_loaded;
    // The tree fixture takes the closing hook over; a front end started by an earlier test set
    // its own, which must still run or the editors' script states are never released.
    static inline decltype(panetree::editor_closing_hook) saved_hook = nullptr;
    // The hook passes only the editor, so this function and saved_hook are static. The tree drops
    // the editor first, then the earlier hook gets its turn if there was one.
    static void closing(editor::Editor* e) {
        filetree::forget_editor(e);
        if (saved_hook) saved_hook(e);
    }
    // The order matters: the base's SetUp replaces the hook, so the earlier one is saved before
    // that call and closing is installed after it.
    void SetUp() override {
        saved_hook = panetree::editor_closing_hook;
        Tree_Dir_Test::SetUp();
        panetree::editor_closing_hook = closing;
        app.cell_width = cw;
        app.line_height = lh;
    }
    // The saved hook goes back after the base's TearDown, so it replaces whatever that leaves in
    // place.
    void TearDown() override {
        filetree::status_loaded = saved_status;
        Tree_Dir_Test::TearDown();
        panetree::editor_closing_hook = saved_hook;
    }
    // A failed ASSERT here returns from open only; the test records the failure but its body goes
    // on.
    void open() {
        filetree::toggle();
        ASSERT_NE(filetree::tree_editor, nullptr);
    }
    // Records the pane body, `rows` rows high, into a fresh list.
    void paint(bool focused, int rows = 10) {
        windows::paint_begin();
        windows::paint_tree_pane(app, filetree::tree_editor, focused, px, py, pw,
                                 int32_t(lh) * rows);
    }
    // Works on rows that exist already, so call it after open and after any expand. Only the low
    // byte, the git kind, is replaced; the flags in the high byte stay. An unknown path returns at
    // the ASSERT, before the negative index could be used.
    void set_git(const std::string& path, Git_Kind kind) {
        int64_t i = index_of(path);
        ASSERT_GE(i, 0) << path;
        filetree::deco[size_t(i)] =
            filetree::Deco((filetree::deco[size_t(i)] & 0xff00) | uint16_t(kind));
    }
    static float row_y(int64_t line) { return float(py) + float(line) * lh; }

    // Compares with editor::theme. With solid the colour must be the slot's red, green and blue at
    // full opacity; without it the slot's own alpha must have been kept.
    static bool is(const windows::Paint_Color& c, Slot slot, bool solid = false) {
        const editor::Color& t = editor::theme[slot];
        return c.r == t.r && c.g == t.g && c.b == t.b && c.a == (solid ? 1.0f : t.a);
    }
    // The list stores UTF-16 units. Each unit outside ASCII becomes one '#', so a surrogate pair
    // gives two, and such text cannot match a plain file name.
    static std::string text_of(const Paint_Command& c) {
        std::string s;
        for (uint32_t i = 0; i < c.count; ++i) {
            char16_t u = windows::paint_list.text[c.start + i];
            s += u < 0x80 ? char(u) : '#';
        }
        return s;
    }
    // Matches the whole string, in recording order. The pointers lead into the command list, so
    // use them before the next paint replaces it.
    static std::vector<const Paint_Command*> texts(const std::string& s) {
        std::vector<const Paint_Command*> out;
        for (const Paint_Command& c : windows::paint_list.commands)
            if (c.kind() == Paint_Kind::Text && text_of(c) == s) out.push_back(&c);
        return out;
    }
    // Fills starting at row y (any height) in the slot's colour.
    static int fills_at(float y, Slot slot, bool solid = false, float w = 0) {
        // A w of 0 accepts any width; pw picks out the fills across the whole row, and 2 the
        // accent bar. Since y0 must equal y, a shape centred within the row is not counted.
        int n = 0;
        for (const Paint_Command& c : windows::paint_list.commands)
            if (c.kind() == Paint_Kind::Fill_Rect && c.rect.y0 == y && is(c.color, slot, solid) &&
                (w == 0 || c.rect.x1 - c.rect.x0 == w))
                n++;
        return n;
    }
    static int count(Paint_Kind kind) {
        int n = 0;
        for (const Paint_Command& c : windows::paint_list.commands) n += c.kind() == kind;
        return n;
    }
};

TEST_F(Tree_Pane, TheSelectedRowIsTintedTwiceWhenFocusedAndNeverShowsTheOpenOrHoverTint) {
    file("a.txt");
    file("b.txt");
    open();
    ASSERT_EQ(filetree::tree_editor->cursor->line, 1);
    paint(false); // the first frame marks the open files
    // Set after the first frame, because that frame does its own marking of open files; the later
    // frames must keep these two flags.
    filetree::deco[0] |= filetree::deco_open;
    filetree::deco[1] |= filetree::deco_open;
    struct Case {
        bool focused;
        int64_t hover;
        int selected_tints, row2_hover, row2_open;
    } cases[] = {{true, 1, 2, 0, 1}, {false, 1, 1, 0, 1}, {false, 2, 1, 1, 1}};
    for (const Case& c : cases) {
        // hover_row counts lines, not indexes, so 1 is the selected row.
        filetree::hover_row = c.hover;
        paint(c.focused);
        float y1 = row_y(1), y2 = row_y(2);
        EXPECT_EQ(fills_at(y1, Slot::Tree_Row_Selected, false, pw), c.selected_tints);
        EXPECT_EQ(fills_at(y1, Slot::Tree_Row_Open, false, pw), 0);
        EXPECT_EQ(fills_at(y1, Slot::Tree_Row_Hover, false, pw), 0);
        EXPECT_EQ(fills_at(y1, Slot::Tree_Dir_Fg, true, 2), 1) << "the accent bar";
        EXPECT_EQ(fills_at(y2, Slot::Tree_Row_Hover, false, pw), c.row2_hover);
        EXPECT_EQ(fills_at(y2, Slot::Tree_Row_Open, false, pw), c.row2_open);
        EXPECT_EQ(fills_at(y2, Slot::Tree_Row_Selected, false, pw), 0);
        EXPECT_EQ(fills_at(y2, Slot::Tree_Dir_Fg, true, 2), 0);
    }
}

TEST_F(Tree_Pane, ADeepRowIsIndentedLikeDepth32) {
    mkdir("d");
    file("d/x.txt");
    open();
    expand("d");
    windows::Tree_Geometry g = windows::tree_geometry(app, filetree::status_loaded);
    for (int64_t depth : {3, 32, 40}) {
        filetree::rows[1].depth = depth;
        paint(false);
        float y = row_y(2);
        int guides = 0;
        float deepest = 0;
        for (const Paint_Command& c : windows::paint_list.commands)
            if (c.kind() == Paint_Kind::Fill_Rect && c.rect.y0 == y &&
                is(c.color, Slot::Tree_Indent_Guide)) {
                guides++;
                deepest = std::max(deepest, c.rect.x0);
                EXPECT_EQ(c.rect.x1 - c.rect.x0, 1);
            }
        // Depth 40 is drawn as 32: one guide for each level from 0 to 31, the deepest 31 indents
        // in and centred on the chevron box. At depth 3 there are three guides, the last one two
        // indents in.
        int64_t capped = std::min<int64_t>(depth, 32);
        EXPECT_EQ(guides, capped) << depth;
        EXPECT_EQ(deepest, px + g.pad + float(capped - 1) * g.indent + g.chevron / 2) << depth;
        auto names = texts("x.txt");
        ASSERT_EQ(names.size(), 1u) << depth;
        // The name follows the capped indent, the chevron box, the icon box and the gap. The
        // chevron's width is reserved even though a file has nothing to expand.
        EXPECT_EQ(names[0]->point.x,
                  px + g.pad + float(capped) * g.indent + g.chevron + g.icon_box + g.icon_gap);
    }
}

TEST_F(Tree_Pane, TheLastChildsDeepestGuideEndsAtMidRow) {
    mkdir("d");
    file("d/x.txt");
    file("d/y.txt");
    open();
    expand("d");
    filetree::_refresh_content();
    paint(false);
    // Returns the height of the first guide on the row, which is enough because the children are
    // at depth 1 and have a single guide. With no guide it returns 0, which fails both checks.
    auto guide_height = [](float y) {
        for (const Paint_Command& c : windows::paint_list.commands)
            if (c.kind() == Paint_Kind::Fill_Rect && c.rect.y0 == y &&
                is(c.color, Slot::Tree_Indent_Guide))
                return c.rect.y1 - c.rect.y0;
        return 0.0f;
    };
    EXPECT_EQ(guide_height(row_y(2)), lh);
    // y.txt is the last child, so its guide stops at 8 of the row's 16 pixels; that of x.txt above
    // runs the full height to meet it.
    EXPECT_EQ(guide_height(row_y(3)), lh / 2);
}

TEST_F(Tree_Pane, GitMarksAreLettersOnFilesAndADotOnDirectories) {
    mkdir("src");
    file(".env");
    file("new.c");
    file("plain.c");
    open();
    // Set after open, so that the flag has this value when the frame is painted, whatever opening
    // the tree did to it.
    filetree::status_loaded = true;
    set_git("src", Git_Kind::Modified);
    set_git(".env", Git_Kind::Modified);
    set_git("new.c", Git_Kind::Untracked);
    paint(true);
    windows::Tree_Geometry g = windows::tree_geometry(app, true);
    // The left edge of the git column, which lies against the pad on the pane's right. The dot is
    // centred in the column, while a letter starts a fifth of the way in.
    float limit = px + pw - g.pad - g.git_column;
    ASSERT_EQ(count(Paint_Kind::Fill_Ellipse), 1) << "only the directory has a dot";
    for (const Paint_Command& c : windows::paint_list.commands)
        if (c.kind() == Paint_Kind::Fill_Ellipse) {
            EXPECT_TRUE(is(c.color, Slot::Gitdiff_Modified, true));
            EXPECT_EQ((c.rect.x0 + c.rect.x1) / 2, limit + g.git_column / 2);
            EXPECT_EQ((c.rect.y0 + c.rect.y1) / 2, row_y(1 + index_of("src")) + lh / 2);
        }
    auto m = texts("M");
    ASSERT_EQ(m.size(), 1u) << "the dot file's letter; the directory shows none";
    EXPECT_TRUE(is(m[0]->color, Slot::Gitdiff_Modified, true));
    EXPECT_EQ(m[0]->point.x, limit + g.git_column * 0.2f);
    EXPECT_EQ(m[0]->point.y, row_y(1 + index_of(".env")));
    auto q = texts("?");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_TRUE(is(q[0]->color, Slot::Tree_Git_Untracked, true));
    // A git kind recolours the name at full opacity, as for src and new.c. The dot file is the
    // exception: .env is modified too, but its name keeps the comment colour and only its letter
    // shows the git colour. Names without a git kind use the text colour with the theme's alpha.
    struct Name {
        const char* name;
        Slot slot;
        bool solid;
    } names[] = {{"src", Slot::Gitdiff_Modified, true},
                 {".env", Slot::Syn_Comment, false},
                 {"new.c", Slot::Tree_Git_Untracked, true},
                 {"plain.c", Slot::Syn_Text, false}};
    for (const Name& n : names) {
        auto t = texts(n.name);
        ASSERT_EQ(t.size(), 1u) << n.name;
        EXPECT_TRUE(is(t[0]->color, n.slot, n.solid)) << n.name;
    }
}

TEST_F(Tree_Pane, WithoutGitStatusNamesRunToThePadAndNoMarksAppear) {
    file("a_rather_long_file_name_that_cannot_fit_in_the_pane.txt");
    open();
    filetree::status_loaded = false;
    // The row has a git kind all the same, so the missing mark comes from status_loaded being
    // false and not from a lack of data.
    set_git("a_rather_long_file_name_that_cannot_fit_in_the_pane.txt", Git_Kind::Modified);
    paint(true);
    windows::Tree_Geometry g = windows::tree_geometry(app, false);
    EXPECT_EQ(g.git_column, 0);
    EXPECT_EQ(count(Paint_Kind::Fill_Ellipse), 0);
    EXPECT_TRUE(texts("M").empty());
    // The name's clip ends at the pad from the right edge.
    bool found = false;
    // For a Push_Clip command, start is an index into clip_rects, whereas for text and paths it
    // leads into text and points.
    for (const Paint_Command& c : windows::paint_list.commands)
        if (c.kind() == Paint_Kind::Push_Clip) {
            const windows::Paint_Rect& r = windows::paint_list.clip_rects[c.start];
            if (r.y0 == row_y(1) && r.x1 == px + pw - g.pad) found = true;
        }
    EXPECT_TRUE(found);
}

TEST_F(Tree_Pane, AnEmptyTreeShowsTheHeaderAndThePlaceholder) {
    open();
    paint(false);
    auto empty = texts("(empty)");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(is(empty[0]->color, Slot::Syn_Comment));
    EXPECT_EQ(empty[0]->point.y, row_y(1));
    EXPECT_EQ(fills_at(float(py), Slot::Statusbar_Dim_Bg, false, pw), 1);
    // The list's points are the vertices of its paths. A chevron on a row would put some at y = 36
    // or lower, beneath the header.
    for (const windows::Paint_Point& p : windows::paint_list.points)
        EXPECT_LT(p.y, py + lh) << "only the header's buttons are drawn as lines";
}

TEST_F(Tree_Pane, OnlyTheRowsUnderTheScrollPositionAreRecorded) {
    for (int i = 0; i < 100; ++i) file("f" + std::to_string(1000 + i));
    open();
    filetree::tree_editor->cursor->line = 50;
    paint(true, 6);
    // Read after painting, because the cursor was moved by hand and the frame has to scroll to
    // show it.
    int64_t top = filetree::tree_editor->cursor->top;
    EXPECT_GT(top, 1);
    int names = 0;
    for (const Paint_Command& c : windows::paint_list.commands)
        if (c.kind() == Paint_Kind::Text && text_of(c)[0] == 'f') {
            // Turns the name back into its line: f1049 gives 1049 - 1000 + 1 = 50, the cursor's
            // line. The line at top is drawn on row 1, just under the header.
            int64_t line = int64_t(std::stoi(text_of(c).substr(1)) - 1000) + 1;
            EXPECT_GE(line, top);
            EXPECT_LT(line, top + 6);
            EXPECT_EQ(c.point.y, row_y(line - top + 1));
            names++;
        }
    // The checks in the loop would pass with nothing recorded, so the number of names is checked
    // as well.
    EXPECT_EQ(names, 6);
    EXPECT_EQ(texts("f1049").size(), 1u) << "the selected row shows";
}

TEST_F(Tree_Pane, APaneWithoutRoomForARowStillPaintsTheHeader) {
    file("a.txt");
    open();
    windows::paint_begin();
    windows::paint_tree_pane(app, filetree::tree_editor, true, px, py, pw, int32_t(lh) - 4);
    EXPECT_EQ(fills_at(float(py), Slot::Statusbar_Dim_Bg, false, pw), 1);
    EXPECT_TRUE(texts("a.txt").empty());
    // Every clip pushed must be popped even on this short path, or it would go on limiting what is
    // drawn after the pane.
    EXPECT_EQ(count(Paint_Kind::Push_Clip) - count(Paint_Kind::Pop_Clip), 0);
    // This App never gets the cell width and line height that SetUp gives to app. The body is 200
    // pixels high, so lack of room is not what leaves the list empty.
    windows::App flat;
    windows::paint_begin();
    windows::paint_tree_pane(flat, filetree::tree_editor, true, px, py, pw, 200);
    EXPECT_TRUE(windows::paint_list.commands.empty()) << "no font metrics: nothing";
}

// Where the header buttons and a chevron are drawn, the tree's hit test finds them.
TEST_F(Tree_Pane, TheHitTestFindsWhatThePainterDrewWhereItDrewIt) {
    mkdir("d");
    open();
    paint(true);
    windows::Tree_Geometry g = windows::tree_geometry(app, filetree::status_loaded);
    filetree::Metrics m = windows::tree_hit_metrics(g);
    std::vector<filetree::Hit> hits;
    for (const Paint_Command& c : windows::paint_list.commands) {
        if (c.kind() != Paint_Kind::Path) continue;
        // The box starts inside out, so the first point sets all four sides and later points can
        // only widen it.
        float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
        for (uint32_t i = 0; i < c.count; ++i) {
            windows::Paint_Point p = windows::paint_list.points[c.start + i];
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        // Keeps the paths in the chevron colour, opaque or with the theme's alpha, which the
        // chevron and the header buttons share; other paths, such as icon strokes, are left out.
        if (!is(c.color, Slot::Tree_Chevron, true) && !is(c.color, Slot::Tree_Chevron)) continue;
        // The painter records window coordinates but the hit test takes them relative to the pane,
        // so the middle of the box is moved back by px and py.
        hits.push_back(filetree::hit_test(m, (x0 + x1) / 2 - px, (y0 + y1) / 2 - py, pw, 1));
    }
    std::vector<std::pair<filetree::Hit_Zone, int64_t>> got,
        want = {{filetree::Hit_Zone::Expander, 1},         {filetree::Hit_Zone::Btn_New_File, 0},
                {filetree::Hit_Zone::Btn_New_Dir, 0},      {filetree::Hit_Zone::Btn_Refresh, 0},
                {filetree::Hit_Zone::Btn_Collapse_All, 0}, {filetree::Hit_Zone::Btn_Up, 0}};
    for (const filetree::Hit& h : hits) got.push_back({h.zone, h.line});
    // A button outline may be several polylines; each must land on its button.
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, want);
}

// The pane body hands the tree editor to this painter; its header sits on the pane's top.
TEST_F(Tree_Pane, APaneOfTheTreeEditorPaintsTheTree) {
    file("a.txt");
    open();
    windows::paint_begin();
    windows::paint_pane(app, filetree::tree_editor, true, px, py, pw, 200);
    EXPECT_EQ(fills_at(float(py), Slot::Statusbar_Dim_Bg, false, pw), 1);
    ASSERT_EQ(texts("a.txt").size(), 1u);
    EXPECT_EQ(texts("a.txt")[0]->point.y, row_y(1));
}

// The collapsed and the expanded chevron in their box, and a file's tinted icon square.
TEST_F(Tree_Pane, ChevronsPointRightOrDownAndFilesSitOnATintedSquare) {
    mkdir("open");
    mkdir("shut");
    file("open/main.c");
    open();
    expand("open");
    paint(false);
    windows::Tree_Geometry g = windows::tree_geometry(app, filetree::status_loaded);
    // The side of the square in which the chevron is drawn, centred in its box; u and v below are
    // fractions of this side.
    float s = 0.62f * std::min(g.chevron, lh);
    struct Case {
        // The two shapes mirror each other across the diagonal: the expanded chevron starts at
        // (0.26, 0.40) and the collapsed one at (0.40, 0.26).
        int64_t line;
        float u, v; // the first point of the chevron
    } cases[] = {{1 + index_of("open"), 0.26f, 0.40f}, {1 + index_of("shut"), 0.40f, 0.26f}};
    for (const Case& c : cases) {
        float bx = px + g.pad, by = row_y(c.line);
        bool found = false;
        for (const Paint_Command& p : windows::paint_list.commands)
            if (p.kind() == Paint_Kind::Path && is(p.color, Slot::Tree_Chevron) && p.count == 3) {
                windows::Paint_Point q = windows::paint_list.points[p.start];
                // This is exact float equality, so the sum has to round just as the painter's
                // does; regrouping the terms on either side can break the match.
                found |=
                    q.x == bx + (g.chevron - s) / 2 + c.u * s && q.y == by + (lh - s) / 2 + c.v * s;
            }
        EXPECT_TRUE(found) << c.line;
    }
    // main.c: a code icon in the C colour slot, on a square of that colour at 0.16.
    float y = row_y(1 + index_of("open/main.c"));
    // main.c is one level deep, hence the single indent before its chevron box and icon.
    float ix = px + g.pad + g.indent + g.chevron;
    // row_at takes a line, so it needs the 1 added to the index, unlike filetree::rows and
    // filetree::deco.
    const editor::Color& t =
        editor::theme[Slot(filetree::row_at(1 + index_of("open/main.c")).tint)];
    int squares = 0;
    for (const Paint_Command& p : windows::paint_list.commands)
        if (p.kind() == Paint_Kind::Fill_Rect && p.rect.y0 == y + (lh - g.icon_size) / 2 &&
            p.rect.x0 == ix + (g.icon_box - g.icon_size) / 2 && p.color.a == 0.16f &&
            p.color.r == t.r && p.color.g == t.g && p.color.b == t.b)
            squares++;
    EXPECT_EQ(squares, 1);
}

// While a family theme is the paint theme every colour of the tree is taken from it: tints,
// accent bar, guides, chevrons, icons and their squares, names, git marks, header and buttons.
TEST_F(Tree_Pane, EveryColourOfTheTreeIsThePaintThemes) {
    mkdir("src");
    file("src/main.c");
    file("notes.txt");
    file("new.c");
    open();
    expand("src");
    filetree::_refresh_content();
    filetree::status_loaded = true;
    set_git("src", Git_Kind::Modified);
    set_git("new.c", Git_Kind::Added);
    filetree::hover_row = 3;
    // This frame lets the tree mark its open files before the flag is set by hand on notes.txt.
    paint(false);
    filetree::deco[size_t(index_of("notes.txt"))] |= filetree::deco_open;
    editor::Theme family = editor::theme;
    const editor::Color one{0.25f, 0.5f, 0.75f, 1};
    // Every slot gets the same red, green and blue but keeps its alpha, so a colour taken from
    // editor::theme instead stands out from 0.25, 0.5, 0.75.
    for (int32_t i = 0; i < editor::theme_slot_count; ++i)
        family[Slot(i)] = {one.r, one.g, one.b, family[Slot(i)].a};
    // The global points at a local variable, so it must be null again before the test returns. An
    // ASSERT between these lines could return early and leave it dangling.
    windows::paint_theme = &family;
    paint(true);
    windows::paint_theme = nullptr;
    ASSERT_GT(count(Paint_Kind::Path), 5);
    ASSERT_EQ(count(Paint_Kind::Fill_Ellipse), 1);
    int other = 0;
    for (const Paint_Command& c : windows::paint_list.commands) {
        // Clip commands draw nothing, so their colour does not count. For the rest only red, green
        // and blue are compared, since alpha differs by design, as with the icon squares.
        if (c.kind() == Paint_Kind::Push_Clip || c.kind() == Paint_Kind::Pop_Clip) continue;
        other += c.color.r != one.r || c.color.g != one.g || c.color.b != one.b;
    }
    EXPECT_EQ(other, 0);
}

} // namespace
