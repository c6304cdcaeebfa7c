/*
 * Checks the inline diff through the editor's functions and the table they fill. Typically an
 * editor gets a text and a base, the view is toggled on, editor_sync_diff_rows stands in for a
 * draw, and the resulting entries are compared as {line, rows, base line}. Lines count from 0.
 * Because the table is refilled only at a sync, tests that click, fold or edit have to sync again
 * before looking at it, whereas hunk_jump and clicks recompute the hunks themselves.
 */
#include "core/editor/diff_view.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/editor/editor_test_support.h"

using editor::Action;
using editor::Diff_Base_Kind;
using editor_test::Editor_Ptr;

namespace {

// An editor holding `text` with `base` as the text it is compared against.
struct Diff_Editor : Editor_Ptr {
    // Setting the base gives the editor something to compare with, but the view stays off until a
    // test toggles it or clicks.
    Diff_Editor(std::string_view text, std::string_view base) : Editor_Ptr(text) {
        gitdiff::set_head(e->gitdiff, base);
    }
};

// {line, rows, base line}
using Entry = std::array<int32_t, 3>;

std::vector<Entry> entries_of(const editor::Editor* e) {
    std::vector<Entry> out;
    for (const buffer::Vrows_Entry& x : e->vrows.rows.entries)
        out.push_back({x.line, x.rows, x.base_line});
    return out;
}

// Base lines a..h against a text that has lost "a" and "g", changed "c" and gained "NEW":
// a Deleted hunk before line 0 (anchor 0), a Modified one at line 1, an Added one at line 4 and
// a Deleted one before line 6 (anchor 5).
constexpr const char* four_base = "a\nb\nc\nd\ne\nf\ng\nh\n";
constexpr const char* four_text = "b\nC\nd\ne\nNEW\nf\nh\n";

void move_to(editor::Editor* e, int64_t line) {
    buffer::cursor_set(e->cursor, e->rope, line, 0, true);
}

} // namespace

TEST(InlineDiffToggle, TurnsOnWithTheBaseInTheMessageAndOffAgain) {
    struct Case {
        Diff_Base_Kind kind;
        const char* name;
        const char* message;
    } cases[] = {
        {Diff_Base_Kind::Head, "", "inline diff on (vs HEAD)"},
        {Diff_Base_Kind::Revision, "", "inline diff on (vs HEAD)"},
        {Diff_Base_Kind::Revision, "v1.2~3", "inline diff on (vs v1.2~3)"},
        {Diff_Base_Kind::File, "/tmp/other.c", "inline diff on (vs HEAD)"},
        {Diff_Base_Kind::Memory, "", "inline diff on (vs HEAD)"},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("x\n");
        // The base goes in first, because the toggle puts its name in the message. Only a Revision
        // with a name is shown by name; the path of a File base is not.
        editor::inline_diff_set_base(e, c.kind, c.name);
        // Both flags are set against the expected outcome, so the checks below can only pass if
        // the toggle changed them.
        e->gitdiff.disabled = true;
        e->diff_dirty = false;
        EXPECT_EQ(editor::inline_diff_toggle(e), Action::GitdiffRefresh) << c.message;
        EXPECT_EQ(e->status.view(), c.message);
        EXPECT_TRUE(e->diff_on);
        EXPECT_TRUE(e->diff_dirty);
        EXPECT_FALSE(e->gitdiff.disabled);

        EXPECT_EQ(editor::inline_diff_toggle(e), Action::None);
        EXPECT_EQ(e->status.view(), "inline diff off");
        EXPECT_FALSE(e->diff_on);
        EXPECT_EQ(e->diff_base_kind, c.kind) << "turning off keeps the base";
    }
}

TEST(InlineDiffBase, SetAndResetTheBase) {
    Diff_Editor e("b\n", "a\n");
    e->diff_collapsed[0] = true;
    e->diff_dirty = false;
    std::string long_name(1500, 'r');
    editor::inline_diff_set_base(e, Diff_Base_Kind::Revision, long_name);
    EXPECT_EQ(e->diff_base_kind, Diff_Base_Kind::Revision);
    EXPECT_EQ(e->diff_base_name.view(), long_name.substr(0, 1023));
    // Index 1023 is the byte right after the longest name kept, so the text is still terminated.
    EXPECT_EQ(e->diff_base_name.bytes[1023], '\0');
    EXPECT_TRUE(e->diff_collapsed.empty());
    EXPECT_TRUE(e->diff_dirty);

    // Attaches real rows first, so that the reset has something to take off the cursor.
    editor::inline_diff_toggle(e);
    editor::editor_sync_diff_rows(e);
    ASSERT_NE(e->cursor->vrows, nullptr);
    e->diff_collapsed[0] = true;
    e->diff_dirty = false;
    e->cursor->top_vrows = 1;
    editor::inline_diff_reset(e);
    EXPECT_FALSE(e->diff_on);
    EXPECT_EQ(e->diff_base_kind, Diff_Base_Kind::Head);
    EXPECT_EQ(e->diff_base_name.view(), "");
    EXPECT_TRUE(e->diff_collapsed.empty());
    EXPECT_TRUE(e->diff_dirty);
    EXPECT_EQ(e->cursor->vrows, nullptr);
    EXPECT_EQ(e->cursor->top_vrows, 0);
}

TEST(InlineDiffRows, OneEntryPerHunkWithDeletedLines) {
    struct Case {
        const char* name;
        const char* base;
        const char* text;
        std::vector<Entry> rows;
    } cases[] = {
        {"identical", "a\nb\n", "a\nb\n", {}},
        {"one changed line", "a\nb\nc\n", "a\nX\nc\n", {{1, 1, 1}}},
        {"three lines deleted before line 5",
         "0\n1\n2\n3\n4\nx\ny\nz\n5\n6\n",
         "0\n1\n2\n3\n4\n5\n6\n",
         {{5, 3, 5}}},
        {"a pure insertion has none", "a\nc\n", "a\nb\nb2\nc\n", {}},
        {"everything deleted", "a\nb\nc\n", "", {{0, 3, 0}}},
        {"lines deleted after the last line", "a\nb\nc", "a", {{1, 2, 1}}},
        {"four kinds of hunk", four_base, four_text, {{0, 1, 0}, {1, 1, 2}, {6, 1, 6}}},
    };
    for (const Case& c : cases) {
        Diff_Editor e(c.text, c.base);
        editor::inline_diff_toggle(e);
        editor::editor_sync_diff_rows(e);
        EXPECT_EQ(entries_of(e), c.rows) << c.name;
        EXPECT_EQ(e->cursor->vrows, &e->vrows.rows) << c.name;
        EXPECT_EQ(e->vrows.rows.prefix.size(), c.rows.size() + 1) << c.name;
        EXPECT_FALSE(e->diff_dirty) << c.name;
    }
}

TEST(InlineDiffRows, NoRowsWhileTheViewIsOffOrHasNoBase) {
    // No repository: the view turns on but shows nothing until a base arrives.
    Editor_Ptr e("a\nX\nc\n");
    EXPECT_EQ(editor::inline_diff_toggle(e), Action::GitdiffRefresh);
    EXPECT_EQ(e->status.view(), "inline diff on (vs HEAD)");
    // The sync stops before rebuilding and leaves diff_dirty set, so the base arriving later is
    // picked up without another toggle.
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->cursor->vrows, nullptr);
    editor::hunk_jump(e, 1);
    EXPECT_EQ(e->status.view(), "diff: no hunks");

    gitdiff::set_head(e->gitdiff, "a\nb\nc\n");
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->cursor->vrows, &e->vrows.rows);
    EXPECT_EQ(entries_of(e), (std::vector<Entry>{{1, 1, 1}}));

    // A view that starts with a virtual row; once the rows are gone, this count has to go as well.
    e->cursor->top = 1;
    e->cursor->top_vrows = 1;
    editor::inline_diff_toggle(e);
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->cursor->vrows, nullptr);
    EXPECT_EQ(e->cursor->top_vrows, 0);

    editor::inline_diff_toggle(e);
    editor::editor_sync_diff_rows(e);
    ASSERT_EQ(e->cursor->vrows, &e->vrows.rows);
    gitdiff::clear(e->gitdiff); // :set nogitdiff while the view is on
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->cursor->vrows, nullptr);
}

TEST(InlineDiffRows, RebuiltOnlyWhenHunksFoldsOrTheDiffStateMoved) {
    Diff_Editor e("a\nX\nc\nd\ne\n", "a\nb\nc\nd\ne\n");
    editor::inline_diff_toggle(e);
    editor::editor_sync_diff_rows(e);
    uint32_t built = e->vrows.rebuilds;
    ASSERT_EQ(entries_of(e), (std::vector<Entry>{{1, 1, 1}}));

    // A mark that bypasses the dirty flag is not seen: nothing moved, so nothing is rebuilt.
    e->diff_collapsed[1] = true;
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->vrows.rebuilds, built);
    EXPECT_EQ(entries_of(e), (std::vector<Entry>{{1, 1, 1}}));
    e->diff_collapsed.clear();

    // The text changed: new hunks, new rows.
    editor_test::change(e, 0, "", 2); // "a\n" removed
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->vrows.rebuilds, built + 1);
    EXPECT_EQ(entries_of(e), (std::vector<Entry>{{0, 2, 0}}));
    EXPECT_EQ(e->vrows.gitdiff_changes, e->gitdiff.generation);

    // The folds changed.
    buffer::folds_close(&e->folds, 1, 3, buffer::Fold_Kind::Manual);
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->vrows.rebuilds, built + 2);
    EXPECT_EQ(e->vrows.fold_changes, e->folds.changes);

    // The diff's own state changed.
    e->diff_dirty = true;
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->vrows.rebuilds, built + 3);
    // A second sync without changes proves that the first cleared the flag.
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->vrows.rebuilds, built + 3);
}

TEST(InlineDiffRows, ClosedFoldsAndHiddenHunksShowNoRows) {
    struct Case {
        const char* name;
        int64_t fold_start, fold_end; // −1: no fold
        std::vector<int32_t> hidden;  // first base lines marked hidden
        std::vector<Entry> rows;
    } cases[] = {
        {"all shown", -1, -1, {}, {{0, 1, 0}, {1, 1, 2}, {6, 1, 6}}},
        {"a fold hides the last hunk's line", 5, 6, {}, {{0, 1, 0}, {1, 1, 2}}},
        {"a fold whose head is the hunk's line", 6, 7, {}, {{0, 1, 0}, {1, 1, 2}, {6, 1, 6}}},
        {"a fold over the middle", 0, 2, {}, {{0, 1, 0}, {6, 1, 6}}},
        {"hidden hunks", -1, -1, {0, 6}, {{1, 1, 2}}},
    };
    for (const Case& c : cases) {
        Diff_Editor e(four_text, four_base);
        editor::inline_diff_toggle(e);
        if (c.fold_start >= 0)
            buffer::folds_close(&e->folds, c.fold_start, c.fold_end, buffer::Fold_Kind::Manual);
        for (int32_t b : c.hidden) e->diff_collapsed[b] = true;
        e->diff_collapsed[2] = false; // an entry that says shown
        editor::editor_sync_diff_rows(e);
        EXPECT_EQ(entries_of(e), c.rows) << c.name;
    }

    // Opening the fold brings the rows back at the next draw.
    Diff_Editor e(four_text, four_base);
    editor::inline_diff_toggle(e);
    buffer::folds_close(&e->folds, 5, 6, buffer::Fold_Kind::Manual);
    editor::editor_sync_diff_rows(e);
    ASSERT_EQ(e->vrows.rows.entries.size(), 2u);
    buffer::folds_open_at(&e->folds, 5);
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(entries_of(e), (std::vector<Entry>{{0, 1, 0}, {1, 1, 2}, {6, 1, 6}}));
}

TEST(InlineDiffRows, TheViewStaysConsistentWithTheRows) {
    // top_vrows is cut to the rows of the top line.
    struct Case {
        const char* name;
        int64_t top, top_vrows, expect;
    } cases[] = {
        {"more than the top line has", 5, 9, 3},
        {"within the top line's rows", 5, 2, 2},
        {"a top line without rows", 4, 2, 0},
    };
    const char* base = "0\n1\n2\n3\n4\nx\ny\nz\n5\n6\n";
    const char* text = "0\n1\n2\n3\n4\n5\n6\n";
    for (const Case& c : cases) {
        Diff_Editor e(text, base);
        e->cursor->height = 0; // no view: nothing scrolls
        e->cursor->line = c.top;
        e->cursor->top = c.top;
        e->cursor->top_vrows = c.top_vrows;
        editor::inline_diff_toggle(e);
        editor::editor_sync_diff_rows(e);
        EXPECT_EQ(e->cursor->top_vrows, c.expect) << c.name;
        EXPECT_EQ(e->cursor->top, c.top) << c.name;
    }

    // Rows appearing above the cursor scroll the view so that it stays visible, with or without
    // wrap.
    for (int64_t wrap : {0, 20}) {
        Diff_Editor e(text, base);
        buffer::cursor_set_view_geometry(e->cursor, 7, wrap, wrap > 0);
        move_to(e, 6);
        ASSERT_EQ(e->cursor->top, 0);
        editor::inline_diff_toggle(e);
        editor::editor_sync_diff_rows(e);
        buffer::View_Row r = buffer::view_row_of_line(e->cursor, e->rope, 6, 0);
        EXPECT_TRUE(r.ok);
        EXPECT_GE(r.row, 0) << "wrap " << wrap;
        EXPECT_LT(r.row, 7) << "wrap " << wrap;
        EXPECT_GT(e->cursor->top, 0) << "wrap " << wrap;
    }

    // Nothing happens without a view cursor.
    Diff_Editor e(text, base);
    editor::inline_diff_toggle(e);
    buffer::Cursor* view = e->cursor;
    // A sync with no cursor must return before touching the table, which the empty entries
    // confirm.
    e->cursor = nullptr;
    editor::editor_sync_diff_rows(e);
    e->cursor = view;
    EXPECT_EQ(e->vrows.rows.entries.size(), 0u);
}

TEST(InlineDiffClick, FindsTheHunkAtTheLineOrItsRows) {
    struct Case {
        int64_t line;
        int64_t vrow;
        int32_t base_line; // −1: no hunk there
    } cases[] = {
        {0, -1, 0}, // anchor of the Deleted hunk at the top
        {0, 0, 0},  // its rows
        {1, -1, 2},  {1, 0, 2},   {4, -1, 5},
        {4, 0, 5},   {5, -1, 6}, // anchor of the Deleted hunk before line 6
        {6, 0, 6},               // its rows
        {6, -1, -1}, {2, -1, -1}, {3, 0, -1},
    };
    for (const Case& c : cases) {
        Diff_Editor e(four_text, four_base);
        editor::inline_diff_toggle(e);
        // Cleared so that the flag afterwards tells whether the click changed anything.
        e->diff_dirty = false;
        bool hit = editor::editor_diff_gutter_click(e, c.line, c.vrow);
        std::string where = "line " + std::to_string(c.line) + " vrow " + std::to_string(c.vrow);
        EXPECT_EQ(hit, c.base_line >= 0) << where;
        EXPECT_EQ(e->diff_dirty, hit) << where;
        if (!hit) {
            EXPECT_TRUE(e->diff_collapsed.empty()) << where;
            continue;
        }
        // Checked before the lookup below, since operator[] would add a missing key itself.
        EXPECT_EQ(e->diff_collapsed.size(), 1u) << where;
        EXPECT_TRUE(e->diff_collapsed[c.base_line]) << where;
        EXPECT_TRUE(editor::editor_diff_gutter_click(e, c.line, c.vrow));
        EXPECT_FALSE(e->diff_collapsed[c.base_line]) << where << ": the second click shows it";
    }
}

TEST(InlineDiffClick, WhileOffShowsOnlyTheClickedHunk) {
    Diff_Editor e(four_text, four_base);
    e->gitdiff.disabled = false;
    e->diff_collapsed[2] = true; // left over: the click starts afresh
    ASSERT_TRUE(editor::editor_diff_gutter_click(e, 1, -1));
    EXPECT_TRUE(e->diff_on);
    EXPECT_TRUE(e->diff_dirty);
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(entries_of(e), (std::vector<Entry>{{1, 1, 2}}));

    // Clicking the Added hunk while off shows no old lines at all.
    Diff_Editor added(four_text, four_base);
    ASSERT_TRUE(editor::editor_diff_gutter_click(added, 4, -1));
    editor::editor_sync_diff_rows(added);
    EXPECT_TRUE(added->diff_on);
    EXPECT_TRUE(added->vrows.rows.entries.empty());
}

TEST(InlineDiffClick, RefusedWithoutHunks) {
    Editor_Ptr no_base("a\n");
    EXPECT_FALSE(editor::editor_diff_gutter_click(no_base, 0, -1));
    Diff_Editor same("a\nb\n", "a\nb\n");
    EXPECT_FALSE(editor::editor_diff_gutter_click(same, 0, -1));
    // Has a base and a hunk; disabling the git diff alone is enough to refuse the click.
    Diff_Editor off("b\n", "a\n");
    off->gitdiff.disabled = true;
    EXPECT_FALSE(editor::editor_diff_gutter_click(off, 0, -1));
    EXPECT_FALSE(off->diff_on);
    for (editor::Editor* e : {no_base.e, same.e, off.e}) {
        e->status.clear();
        e->cursor->line = 0;
        editor::hunk_toggle(e);
        EXPECT_EQ(e->status.view(), "diff: no hunk here");
    }
}

TEST(InlineDiffClick, HunkToggleActsAtTheCursorLine) {
    Diff_Editor e(four_text, four_base);
    editor::inline_diff_toggle(e);
    editor::editor_sync_diff_rows(e);
    move_to(e, 3);
    e->status.clear();
    editor::hunk_toggle(e);
    EXPECT_EQ(e->status.view(), "diff: no hunk here");
    move_to(e, 1);
    editor::hunk_toggle(e);
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(entries_of(e), (std::vector<Entry>{{0, 1, 0}, {6, 1, 6}}));
    editor::hunk_toggle(e);
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(entries_of(e), (std::vector<Entry>{{0, 1, 0}, {1, 1, 2}, {6, 1, 6}}));
}

// The anchors are 0, 1, 4 and 5. A jump goes to the nearest one strictly beyond the cursor: from 4
// forward to 5, from 4 back to 1. The size of direction does not matter: 7 moves one hunk forward,
// and 0 counts as backwards.
TEST(HunkJump, MovesToTheNextOrPreviousAnchorAndWraps) {
    struct Case {
        int64_t from;
        int64_t direction;
        int64_t to;
        const char* message;
    } cases[] = {
        {0, 1, 1, "diff: hunk 2/4"},  {2, 1, 4, "diff: hunk 3/4"},  {4, 1, 5, "diff: hunk 4/4"},
        {5, 1, 0, "diff: hunk 1/4"},  {6, 1, 0, "diff: hunk 1/4"},  {0, -1, 5, "diff: hunk 4/4"},
        {4, -1, 1, "diff: hunk 2/4"}, {6, -1, 5, "diff: hunk 4/4"}, {1, 0, 0, "diff: hunk 1/4"},
        {1, 7, 4, "diff: hunk 3/4"},
    };
    for (const Case& c : cases) {
        Diff_Editor e(four_text, four_base);
        // Asks for column 1, so that the check for column 0 sees the jump reset it.
        buffer::cursor_set(e->cursor, e->rope, c.from, 1, true);
        editor::hunk_jump(e, c.direction);
        EXPECT_EQ(e->cursor->line, c.to) << c.from << " " << c.direction;
        EXPECT_EQ(e->cursor->col, 0);
        EXPECT_EQ(e->status.view(), c.message) << c.from << " " << c.direction;
    }
}

TEST(HunkJump, AnchorsAndEdges) {
    struct Case {
        const char* name;
        const char* base;
        const char* text;
        int64_t from;
        int64_t to;
    } cases[] = {
        {"deleted before line 1 is anchored at line 0", "a\nb\nc\n", "a\nc\n", 1, 0},
        {"deleted before line 0", "a\nb\n", "b\n", 0, 0},
        {"deleted before line 5 is anchored at line 4", "0\n1\n2\n3\n4\nx\n5\n",
         "0\n1\n2\n3\n4\n5\n", 0, 4},
        {"an added hunk is a stop", "a\nc\n", "a\nb\nc\n", 0, 1},
        {"lines deleted after the last line", "a\nb\nc", "a\nb", 0, 1},
    };
    for (const Case& c : cases) {
        Diff_Editor e(c.text, c.base);
        move_to(e, c.from);
        editor::hunk_jump(e, 1);
        EXPECT_EQ(e->cursor->line, c.to) << c.name;
        EXPECT_EQ(e->status.view(), "diff: hunk 1/1") << c.name;
    }

    Diff_Editor same("a\nb\n", "a\nb\n");
    move_to(same, 1);
    editor::hunk_jump(same, -1);
    EXPECT_EQ(same->status.view(), "diff: no hunks");
    EXPECT_EQ(same->cursor->line, 1);
    Diff_Editor disabled("b\n", "a\n");
    disabled->gitdiff.disabled = true;
    editor::hunk_jump(disabled, 1);
    EXPECT_EQ(disabled->status.view(), "diff: no hunks");

    // The hunks follow the text without a draw in between.
    Diff_Editor edited("a\nb\nc\n", "a\nb\nc\n");
    editor_test::change(edited, 2, "X\n");
    editor::hunk_jump(edited, 1);
    EXPECT_EQ(edited->status.view(), "diff: hunk 1/1");
    EXPECT_EQ(edited->cursor->line, 1);

    // A closed fold hiding the anchor is opened.
    Diff_Editor folded(four_text, four_base);
    buffer::folds_close(&folded->folds, 3, 5, buffer::Fold_Kind::Manual);
    move_to(folded, 3);
    editor::hunk_jump(folded, 1);
    EXPECT_EQ(folded->cursor->line, 4);
    EXPECT_FALSE(buffer::folds_is_hidden(&folded->folds, 4));
}

TEST(InlineDiffRows, NewContentKeepsTheViewOnButDropsTheBaseAndItsRows) {
    Diff_Editor e("a\nX\nc\n", "a\nb\nc\n");
    editor::inline_diff_set_base(e, Diff_Base_Kind::Revision, "main");
    editor::inline_diff_toggle(e);
    // Matches no hunk; it is there to show that new content clears the marks.
    e->diff_collapsed[5] = true;
    editor::editor_sync_diff_rows(e);
    ASSERT_EQ(e->cursor->vrows, &e->vrows.rows);

    editor::editor_set_content(e, "p\nq\n", "");
    EXPECT_TRUE(e->diff_on);
    EXPECT_EQ(e->diff_base_kind, Diff_Base_Kind::Head);
    EXPECT_TRUE(e->diff_collapsed.empty());
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->cursor->vrows, nullptr);

    gitdiff::set_head(e->gitdiff, "p\nold\nq\n");
    editor::editor_sync_diff_rows(e);
    EXPECT_EQ(e->cursor->vrows, &e->vrows.rows);
    EXPECT_EQ(entries_of(e), (std::vector<Entry>{{1, 1, 1}}));
}
