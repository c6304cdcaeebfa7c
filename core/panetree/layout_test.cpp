/*
 * Runs panetree::layout on pane trees assembled by hand and checks both its output arrays and what
 * it leaves in the tree. Each Tree fixture points the global panetree::state at its own storage,
 * so layout reads the test's nodes without taking them as an argument. Rectangles and dividers are
 * turned into short strings, which lets the table state a whole screen in a few literals. Tilings
 * come from the table; floats, the caps on stored entries and a null state have tests of their
 * own.
 */
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/panetree/panetree.h"

namespace {

using panetree::Divider;
using panetree::Pane;
using panetree::Pane_Kind;
using panetree::Pane_Rect;

// Editors are only compared by address here, never used.
editor::Editor* fake(int i) {
    // One byte per fake editor gives each index its own address. An index must stay within 0 to
    // 255; the highest one used is 115, in the caps test.
    static char slots[256];
    return reinterpret_cast<editor::Editor*>(&slots[i]);
}

// A tree built by hand on the test's own storage.
struct Tree {
    panetree::Pane_Tree tree;
    // A deque keeps its elements in place as it grows at the end. The nodes point at each other by
    // address, so a vector that reallocated would break the links.
    std::deque<Pane> nodes;

    // The state is one global pointer, so only one Tree may be alive at a time.
    Tree() { panetree::state = &tree; }
    ~Tree() { panetree::state = nullptr; }

    // Editors get consecutive ids from first_id, so a two-editor leaf starting at 0 uses 0 and 1
    // and the next leaf must start at 2 to stay distinct.
    Pane* leaf(int editors, int first_id) {
        Pane& p = nodes.emplace_back();
        for (int i = 0; i < editors; ++i) p.editors[static_cast<size_t>(i)] = fake(first_id + i);
        p.count = editors;
        return &p;
    }
    // Sets the parent links as well as the child links, so a node may be handed to one split only;
    // the outermost split keeps its default parent.
    Pane* split(Pane_Kind kind, double ratio, Pane* a, Pane* b) {
        Pane& p = nodes.emplace_back();
        p.kind = kind;
        p.ratio = ratio;
        p.first = a;
        p.second = b;
        a->parent = &p;
        b->parent = &p;
        return &p;
    }
    void set_root(Pane* root, Pane* focus) { tree.tabs[0] = {root, focus}; }
};

// Gives "x,y wxh", then " F" when focused and the strip rows when there are any, as in "0,1 80x23
// F strip1".
std::string rect_text(const Pane_Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
           std::to_string(r.h) + (r.focused ? " F" : "") +
           (r.tab_strip_rows ? " strip" + std::to_string(r.tab_strip_rows) : "");
}

// Gives the direction, place, size and split index, as in "V40,0 1x24 #0".
std::string divider_text(const Divider& d) {
    return std::string(d.vertical ? "V" : "H") + std::to_string(d.x) + "," + std::to_string(d.y) +
           " " + std::to_string(d.w) + "x" + std::to_string(d.h) + " #" +
           std::to_string(d.split_index);
}

struct Case {
    const char* name;
    // Builds the tree; returns nothing, sets the root and focus itself.
    void (*build)(Tree& t);
    // The height does not include the rows above top: with top 1 and height 23 the leaf is still
    // 23 rows high.
    int32_t top, width, height;
    std::vector<std::string> rects;
    std::vector<std::string> dividers;
};

const Case cases[] = {
    {"one leaf fills the screen",
     [](Tree& t) {
         Pane* a = t.leaf(1, 0);
         t.set_root(a, a);
     },
     0,
     80,
     24,
     {"0,0 80x24 F"},
     {}},
    {"tab bar row moves everything down",
     [](Tree& t) {
         Pane* a = t.leaf(1, 0);
         t.set_root(a, a);
     },
     1,
     80,
     23,
     {"0,1 80x23 F"},
     {}},
    {"vertical split of 81 columns gives 40 and 40",
     [](Tree& t) {
         // The divider takes one of the 81 columns, half of the other 80 is 40, and the second
         // pane starts after the divider at 41.
         Pane* a = t.leaf(1, 0);
         Pane* b = t.leaf(1, 1);
         t.set_root(t.split(Pane_Kind::VSplit, 0.5, a, b), b);
     },
     0,
     81,
     24,
     {"0,0 40x24", "41,0 40x24 F"},
     {"V40,0 1x24 #0"}},
    {"vertical split of width 1 leaves both children empty",
     [](Tree& t) {
         // The divider takes the only column, so nothing is left to share and the second pane
         // starts at x 1 with no width.
         Pane* a = t.leaf(1, 0);
         Pane* b = t.leaf(1, 1);
         t.set_root(t.split(Pane_Kind::VSplit, 0.5, a, b), a);
     },
     0,
     1,
     10,
     {"0,0 0x10 F", "1,0 0x10"},
     {"V0,0 1x10 #0"}},
    {"horizontal split cuts at the ratio of h - 1",
     [](Tree& t) {
         // 23 rows remain beside the divider; half is 11.5, cut to 11, and the second pane gets
         // the other 12.
         Pane* a = t.leaf(1, 0);
         Pane* b = t.leaf(1, 1);
         t.set_root(t.split(Pane_Kind::HSplit, 0.5, a, b), a);
     },
     0,
     80,
     24,
     {"0,0 80x11 F", "0,12 80x12"},
     {"H0,11 80x1 #0"}},
    {"a leaf of two editors gets a tab strip row",
     [](Tree& t) {
         Pane* a = t.leaf(2, 0);
         t.set_root(a, a);
     },
     0,
     80,
     24,
     {"0,1 80x23 F strip1"},
     {}},
    {"the tab strip never takes more than the leaf's height",
     [](Tree& t) {
         // Ratio 0.0 leaves the first leaf no rows, so its strip is cut from one row to none and
         // its rectangle stays at row 0.
         Pane* a = t.leaf(2, 0);
         Pane* b = t.leaf(1, 2);
         t.set_root(t.split(Pane_Kind::HSplit, 0.0, a, b), b);
     },
     0,
     80,
     10,
     {"0,0 80x0", "0,1 80x9 F"},
     {"H0,0 80x1 #0"}},
    {"dividers come before their children's, leaves in tree order",
     [](Tree& t) {
         // The outer split gives 80 * 0.25 = 20 columns to the left; the inner one shares 20 rows
         // as 10 and 10.
         Pane* a = t.leaf(1, 0);
         Pane* b = t.leaf(1, 1);
         Pane* c = t.leaf(1, 2);
         Pane* right = t.split(Pane_Kind::HSplit, 0.5, b, c);
         t.set_root(t.split(Pane_Kind::VSplit, 0.25, a, right), c);
     },
     0,
     81,
     21,
     {"0,0 20x21", "21,0 60x10", "21,11 60x10 F"},
     {"V20,0 1x21 #0", "H21,10 60x1 #1"}},
};

class Layout : public ::testing::TestWithParam<Case> {};

TEST_P(Layout, RectsAndDividers) {
    const Case& c = GetParam();
    Tree t;
    c.build(t);
    std::array<Pane_Rect, 32> rects{};
    std::array<Divider, 32> dividers{};
    // Starts at -1 so that a layout that never wrote the count would fail the split_count check
    // even where no divider is expected.
    int64_t divider_count = -1;
    int64_t n = panetree::layout(c.top, c.width, c.height, 1, 1, rects, dividers, divider_count);
    std::vector<std::string> got_rects, got_dividers;
    for (int64_t i = 0; i < n; ++i) got_rects.push_back(rect_text(rects[static_cast<size_t>(i)]));
    for (int64_t i = 0; i < divider_count; ++i)
        got_dividers.push_back(divider_text(dividers[static_cast<size_t>(i)]));
    EXPECT_EQ(got_rects, c.rects);
    EXPECT_EQ(got_dividers, c.dividers);
    EXPECT_EQ(t.tree.rect_count, n);
    EXPECT_EQ(t.tree.first_float_rect, n);
    EXPECT_EQ(t.tree.split_count, divider_count);
    EXPECT_EQ(t.tree.float_area.y, c.top);
    // The area for floats starts at top but is one row shorter than the tiled area, 23 rows for a
    // height of 24.
    EXPECT_EQ(t.tree.float_area.h, c.height - 1);
    for (int64_t i = 0; i < n; ++i) {
        // rect_leaves runs parallel to the output, so entry i must be the leaf that rectangle i
        // was made from.
        const Pane* leaf = t.tree.rect_leaves[static_cast<size_t>(i)];
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(panetree::leaf_active_editor(leaf), rects[static_cast<size_t>(i)].editor);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Layout, ::testing::ValuesIn(cases), [](const auto& info) {
    std::string s = info.param.name;
    // Test names may hold only letters, digits and underscores, so spaces and punctuation are
    // replaced; two cases must not end up with the same name.
    for (char& ch : s)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
});

TEST(LayoutFloats, AppendedInRaiseOrderAfterTheLeaves) {
    Tree t;
    Pane* a = t.leaf(1, 0);
    t.set_root(a, a);
    auto& f = t.tree.floats;
    f[0] = {fake(10), 0, false, false, 5};
    f[1] = {fake(11), 7, false, false, 2};
    f[2] = {fake(12), 2, true, false, 1};  // hidden: not laid out
    f[3] = {fake(13), 1, false, false, 2}; // same raise as slot 1: slot order
    t.tree.float_count = 4;
    // This is a slot number, not a place in the output: slot 0 has the highest raise value and so
    // comes out last, at rects[3].
    t.tree.focused_float = 0;

    std::array<Pane_Rect, 32> rects{};
    std::array<Divider, 32> dividers{};
    int64_t dc = 0;
    ASSERT_EQ(panetree::layout(0, 80, 24, 1, 1, rects, dividers, dc), 4);
    EXPECT_EQ(t.tree.first_float_rect, 1);
    EXPECT_EQ(rects[0].focused, 0) << "the leaf is not focused while a float is";
    EXPECT_EQ(rects[1].editor, fake(11));
    EXPECT_EQ(rects[2].editor, fake(13));
    EXPECT_EQ(rects[3].editor, fake(10));
    EXPECT_EQ(rects[3].focused, 1);
    // The float area is 80 x 23: value view 48 x 13 at (16, 5), card centred 56 x 13, results
    // list 80 x 9 at row 14.
    EXPECT_EQ(rect_text(rects[1]), "16,5 48x13");
    EXPECT_EQ(rect_text(rects[2]), "12,5 56x13");
    EXPECT_EQ(rect_text(rects[3]), "0,14 80x9 F");
    // A null leaf marks a rectangle as a float's, which focus_direction relies on.
    EXPECT_EQ(t.tree.rect_leaves[1], nullptr);
}

TEST(LayoutFloats, PlacedFloatStaysInsideTheArea) {
    panetree::cell_width_units = panetree::cell_height_units = true;
    panetree::Float_Pane f{fake(1), 0, false, true, 0, 0.9, 0.0, 0.5, 0.5};
    panetree::Cell_Rect area{0, 0, 80, 23};
    panetree::Cell_Rect r = panetree::_float_cell_rect(f, area);
    EXPECT_EQ(r.w, 40);
    // Unclamped, the float would start at column 72 and end at 112; it is pulled left to 40 and
    // keeps its width.
    EXPECT_EQ(r.x + r.w, 80);
    f.fw = 0.01; // below the minimum of 20 columns, but never wider than the area
    EXPECT_EQ(panetree::_float_cell_rect(f, area).w, 20);
    EXPECT_EQ(panetree::_float_cell_rect(f, {0, 0, 15, 23}).w, 15);
    EXPECT_EQ(rect_text(Pane_Rect{nullptr, panetree::float_default_rect(2, 0, 0, 80, 23).x, 0,
                                  panetree::float_default_rect(2, 0, 0, 80, 23).w, 23}),
              "48,0 32x23");
}

TEST(LayoutCaps, FortyEightRectsAndThirtyTwoSplitsAreKept) {
    Tree t;
    // A chain of 39 vertical splits: 40 leaves, then 16 floats.
    Pane* root = t.leaf(1, 0);
    // Each round wraps the chain so far as the first child, so the last split made is the root and
    // its second child is leaf 39.
    for (int i = 1; i < 40; ++i) root = t.split(Pane_Kind::VSplit, 0.5, root, t.leaf(1, i));
    t.set_root(root, root->second);
    for (int i = 0; i < 16; ++i) t.tree.floats[static_cast<size_t>(i)] = {fake(100 + i), 9};
    t.tree.float_count = 16;

    std::array<Pane_Rect, 64> big{};
    std::array<Divider, 64> dividers{};
    int64_t dc = 0;
    // The result counts all 40 leaves and 16 floats, though the state keeps 48 rectangles and 32
    // splits.
    EXPECT_EQ(panetree::layout(0, 400, 24, 1, 1, big, dividers, dc), 56);
    EXPECT_EQ(dc, 39);
    EXPECT_EQ(t.tree.split_count, 32);
    EXPECT_EQ(t.tree.rect_count, 48);
    EXPECT_EQ(t.tree.first_float_rect, 40);
    EXPECT_EQ(t.tree.split_nodes[0], root);

    std::array<Pane_Rect, 32> small{};
    std::array<Divider, 32> few{};
    EXPECT_EQ(panetree::layout(0, 400, 24, 1, 1, small, few, dc), 56);
    EXPECT_EQ(dc, 39) << "the count goes on past the output's capacity";
    // The smaller output array now sets the limit, 32 rather than 48.
    EXPECT_EQ(t.tree.rect_count, 32);
    EXPECT_EQ(few[31].split_index, 31);
}

TEST(LayoutCaps, NoStateGivesNothing) {
    panetree::state = nullptr;
    std::array<Pane_Rect, 4> rects{};
    std::array<Divider, 4> dividers{};
    // A nonzero start shows that the count is cleared even when there is no state.
    int64_t dc = 7;
    EXPECT_EQ(panetree::layout(0, 80, 24, 1, 1, rects, dividers, dc), 0);
    EXPECT_EQ(dc, 0);
}

} // namespace
