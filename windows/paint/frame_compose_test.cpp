// The window frame as recorded commands: a headless window of a given client size with fixed font
// metrics (8 px a cell, 16 px a line, no text engine: every width is the per-byte estimate) over
// the real pane tree, float, popup table and timers. Every theme colour is made distinct so that
// a command tells which key it was drawn with.
#include "windows/paint/frame_compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/debug/breakpoints.h"
#include "core/editor/editor.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/status.h"
#include "core/editor/theme.h"
#include "core/float/float.h"
#include "core/panetree/drag.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tests/support/temp_dir.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/message_window.h"
#include "windows/paint/paint_record_test_support.h"
#include "windows/paint/pane_paint.h"
#include "windows/paint/text_measure.h"

namespace {

using editor::Slot;
using windows::Paint_Kind;
using namespace paint_test;

using Compose = Headless_Window;

// --- tab bar, layout, dividers, floating panes ---

TEST_F(Compose, OneTabHasNoTabBarAndTheLayoutStartsAtTheTop) {
    w.client_width = 1000;
    compose();
    EXPECT_TRUE(fills(Slot::Tab_Active_Bg).empty());
    EXPECT_TRUE(fills(Slot::Tab_Inactive_Bg).empty());
    ASSERT_EQ(w.pane_slot_count, 1);
    EXPECT_EQ(w.pane_slots[0].y, 0);
    EXPECT_EQ(w.pane_slots[0].h, 600);
}

TEST_F(Compose, TabsShareTheWidthWithSeparatorsAndNameTheirFirstLeaf) {
    w.client_width = 1000;
    editor::editor_set_content(first_editor(), "", "/p/one.txt");
    ASSERT_NE(panetree::tab_new(), nullptr);
    editor::editor_set_content(first_editor(), "", "/p/two.txt");
    // The split's new leaf takes the focus; the tab still shows its first leaf's name.
    editor::Editor* second = panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    ASSERT_NE(second, nullptr);
    editor::editor_set_content(second, "", "C:\\p\\focused.txt");
    ASSERT_NE(panetree::tab_new(), nullptr); // active, no path
    ASSERT_EQ(tree().active_tab, 2);
    compose();

    // Bar height ceil(16) + 6 = 22; cells of 1000 / 3 = 333.
    std::vector<Cmd> inactive = fills(Slot::Tab_Inactive_Bg), active = fills(Slot::Tab_Active_Bg);
    ASSERT_EQ(inactive.size(), 2u);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_BOX(inactive[0], 0, 0, 333, 22);
    EXPECT_BOX(inactive[1], 333, 0, 333, 22);
    EXPECT_BOX(active[0], 666, 0, 333, 22);
    std::vector<Cmd> seps = fills(Slot::Sep);
    ASSERT_GE(seps.size(), 3u);
    EXPECT_BOX(seps[0], 332, 0, 1, 22);
    EXPECT_BOX(seps[1], 665, 0, 1, 22);
    EXPECT_BOX(seps[2], 998, 0, 1, 22);

    std::vector<Cmd> off = texts(Slot::Tab_Inactive_Text), on = texts(Slot::Tab_Active_Text);
    ASSERT_EQ(off.size(), 2u);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(off[0].text, "one.txt");
    EXPECT_EQ(off[1].text, "two.txt");
    EXPECT_EQ(on[0].text, "[No Name]");
    // Titles at x + 6 and max(2, (22 - 16) / 2) = 3.
    EXPECT_FLOAT_EQ(off[0].at.x, 6);
    EXPECT_FLOAT_EQ(off[1].at.x, 339);
    EXPECT_FLOAT_EQ(on[0].at.x, 672);
    EXPECT_FLOAT_EQ(on[0].at.y, 3);
    // The layout starts under the bar.
    ASSERT_EQ(w.pane_slot_count, 1);
    EXPECT_EQ(w.pane_slots[0].y, 22);
    EXPECT_EQ(w.pane_slots[0].h, 578);
}

TEST_F(Compose, DisplayNames) {
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {"/src/app/main.cpp", "main.cpp"},
        {"C:\\src\\win.c", "win.c"},
        {"plain.txt", "plain.txt"},
        {"", "[No Name]"},
    };
    for (const Case& c : cases) {
        editor_test::Editor_Ptr e("", c.path);
        EXPECT_EQ(windows::editor_display_name(e), c.want) << c.path;
    }
    EXPECT_EQ(windows::editor_display_name(nullptr), "[No Name]");
}

TEST_F(Compose, ALeafOfTwoEditorsGetsATabStripOfTwoCells) {
    w.client_width = 400;
    panetree::Pane* leaf = tree().tabs[0].root;
    editor::editor_set_content(leaf->editors[0], "", "/w/left.c");
    leaf->editors[1] = editor::editor_create();
    ASSERT_NE(leaf->editors[1], nullptr);
    editor::editor_set_content(leaf->editors[1], "", "/w/right.c");
    leaf->count = 2;
    leaf->active = 1;
    compose();

    ASSERT_EQ(w.pane_slot_count, 1);
    // A strip of ceil(16) + 6 = 22 above the pane; cells of 400 / 2.
    EXPECT_EQ(w.pane_slots[0].tab_strip_rows, 22);
    EXPECT_EQ(w.pane_slots[0].y, 22);
    std::vector<Cmd> inactive = fills(Slot::Tab_Inactive_Bg), active = fills(Slot::Tab_Active_Bg);
    ASSERT_EQ(inactive.size(), 1u);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_BOX(inactive[0], 0, 0, 200, 22);
    EXPECT_BOX(active[0], 200, 0, 200, 22);
    std::vector<Cmd> seps = fills(Slot::Sep);
    ASSERT_EQ(seps.size(), 2u);
    EXPECT_BOX(seps[0], 199, 0, 1, 22);
    EXPECT_BOX(seps[1], 399, 0, 1, 22);

    // Each title inside its cell's clip.
    std::optional<Cmd> left = text_cmd("left.c"), right = text_cmd("right.c");
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->slot, int(Slot::Tab_Inactive_Text));
    EXPECT_EQ(right->slot, int(Slot::Tab_Active_Text));
    EXPECT_FLOAT_EQ(left->at.x, 6);
    EXPECT_FLOAT_EQ(left->at.y, 3);
    EXPECT_FLOAT_EQ(right->at.x, 206);
    std::vector<Cmd> all = recorded();
    const Cmd& clip = all[left->index - 1];
    ASSERT_EQ(clip.kind, Paint_Kind::Push_Clip);
    EXPECT_RECT(clip.rect, 0, 0, 199, 22);
    EXPECT_EQ(all[left->index + 1].kind, Paint_Kind::Pop_Clip);
    ASSERT_EQ(all[right->index - 1].kind, Paint_Kind::Push_Clip);
    EXPECT_RECT(all[right->index - 1].rect, 200, 0, 399, 22);
}

TEST_F(Compose, SplitsRecordTheirPanesAndDividers) {
    ASSERT_NE(panetree::split(panetree::Pane_Kind::VSplit, 0.5), nullptr);
    compose();
    ASSERT_EQ(w.pane_slot_count, 2);
    ASSERT_EQ(w.divider_count, 1);
    // The cut at trunc(0.5 * 799) = 399.
    EXPECT_EQ(w.dividers[0].x, 399);
    std::vector<Cmd> seps = fills(Slot::Sep);
    ASSERT_EQ(seps.size(), 1u);
    EXPECT_BOX(seps[0], 399, 0, 1, 600);
    EXPECT_EQ(w.pane_slots[0].focused, 0);
    EXPECT_EQ(w.pane_slots[1].focused, 1);
    EXPECT_EQ(w.pane_slots[1].x, 400);
    // Each pane's status line: the focused one bright, the other dim.
    std::vector<Cmd> bright = fills(Slot::Statusbar_Bg), dim = fills(Slot::Statusbar_Dim_Bg);
    ASSERT_EQ(bright.size(), 1u);
    ASSERT_EQ(dim.size(), 1u);
    EXPECT_BOX(dim[0], 0, 580, 399, 20);
    EXPECT_BOX(bright[0], 400, 580, 400, 20);
    // The divider lies under the panes.
    EXPECT_LT(seps[0].index, dim[0].index);
}

TEST_F(Compose, FloatingPanesGetAShadowThePaneAndABorder) {
    editor::Editor* lower = panetree::open_float_pane(7, false);
    editor::Editor* upper = panetree::open_float_pane(1, true);
    ASSERT_TRUE(lower && upper);
    compose();
    ASSERT_EQ(w.pane_slot_count, 3);
    std::vector<Cmd> all = recorded();
    std::vector<Cmd> shadows;
    for (const Cmd& c : all)
        if (c.kind == Paint_Kind::Fill_Rect && c.slot == not_a_key) shadows.push_back(c);
    ASSERT_EQ(shadows.size(), 2u);
    struct Want {
        int32_t slot;
        Slot border;
    } wants[] = {{1, Slot::Sep}, {2, Slot::Ac_Border}};
    for (size_t k = 0; k < 2; k++) {
        const windows::Pane_Slot& s = w.pane_slots[wants[k].slot];
        float x = float(s.x), y = float(s.y), fw = float(s.w), fh = float(s.h);
        EXPECT_BOX(shadows[k], x + 3, y + 3, fw, fh);
        EXPECT_FLOAT_EQ(shadows[k].alpha, 0.35f);
        // Then the pane (its status line along the bottom), then the border over it.
        size_t status = 0, border = 0;
        for (const Cmd& c : all) {
            if (c.index > shadows[k].index && !status && c.kind == Paint_Kind::Fill_Rect &&
                c.rect.y1 == y + fh)
                status = c.index;
            if (c.index > shadows[k].index && !border && c.kind == Paint_Kind::Stroke_Rect)
                border = c.index;
        }
        ASSERT_GT(status, 0u);
        ASSERT_GT(border, status);
        EXPECT_EQ(all[border].slot, int(wants[k].border));
        EXPECT_RECT(all[border].rect, x + 0.5f, y + 0.5f, x + fw - 0.5f, y + fh - 0.5f);
        EXPECT_FLOAT_EQ(all[border].width, 1);
    }
}

// --- the float list ---

std::vector<float_::Item> items_of(std::vector<std::string> labels) {
    std::vector<float_::Item> out;
    for (const std::string& l : labels) {
        float_::Item it;
        it.label = l;
        out.push_back(std::move(it));
    }
    return out;
}

std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "line\n";
    return s;
}

TEST_F(Compose, TheFloatListIsPlacedByItsAnchorAndKeptInTheWindow) {
    struct Case {
        const char* name;
        float_::Anchor anchor;
        int32_t row, col;
        int32_t client_height;
        bool line_numbers;
        bool breakpoint;
        float x, y;
    } cases[] = {
        // Three rows: h = 3 * 16 + 12 = 60; five columns: w = max(120, 5 * 8 + 12) = 120.
        {"below the cursor row", float_::Anchor::CursorCell, 2, 4, 600, false, false, 32, 48},
        {"above it near the bottom", float_::Anchor::CursorCell, 34, 4, 600, false, false, 32,
         544 - 60},
        {"shifted left at the right edge", float_::Anchor::CursorCell, 2, 90, 600, false, false,
         800 - 120, 48},
        {"at the bottom when above would leave the top", float_::Anchor::CursorCell, 3, 4, 100,
         false, false, 32, 100 - 60},
        {"after the line numbers", float_::Anchor::CursorCell, 2, 4, 600, true, false, 32 + 5 * 8,
         48},
        {"after the breakpoint column too", float_::Anchor::CursorCell, 2, 4, 600, true, true,
         32 + 7 * 8, 48},
        {"window pixels", float_::Anchor::Window, 100, 50, 600, false, false, 50, 116},
        {"over the command line", float_::Anchor::CommandLine, 0, 0, 600, false, false, 0,
         600 - 20 - 60},
    };
    editor::Editor* e = first_editor();
    editor::editor_set_content(e, lines(40), "/w/anchor.c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.client_height = c.client_height;
        e->line_numbers = c.line_numbers ? 1 : 0;
        debug::breakpoints_clear_all();
        if (c.breakpoint) {
            debug::Breakpoint bp;
            bp.line = 1;
            debug::Breakpoint_List* list = debug::_bp_get_or_create("/w/anchor.c");
            debug::_bp_insert(*list, list->size(), std::move(bp));
        }
        std::vector<float_::Item> items = items_of({"alpha", "beta", "gamma"});
        ASSERT_TRUE(float_::open(float_::Kind::Autocomplete, e, c.row, c.col, 0, items, 0, 0,
                                 c.anchor, float_::FilterKind::Substring));
        compose();
        const windows::Float_Panel& p = w.float_panel;
        ASSERT_TRUE(p.shown);
        EXPECT_FLOAT_EQ(p.x, c.x);
        EXPECT_FLOAT_EQ(p.y, c.y);
        EXPECT_FLOAT_EQ(p.width, 120);
        EXPECT_FLOAT_EQ(p.height, 60);
        EXPECT_FLOAT_EQ(p.rows_top, c.y + 6);
        EXPECT_EQ(p.first_visible, 0);
        EXPECT_EQ(p.rows, 3);
        std::vector<Cmd> bg = fills(Slot::Ac_Bg);
        ASSERT_EQ(bg.size(), 1u);
        EXPECT_BOX(bg[0], c.x, c.y, 120, 60);
        std::optional<Cmd> beta = text_cmd("beta");
        ASSERT_TRUE(beta);
        EXPECT_FLOAT_EQ(beta->at.x, c.x + 6);
        EXPECT_FLOAT_EQ(beta->at.y, c.y + 6 + 16);
        float_::close();
    }
}

TEST_F(Compose, AFloatIsDrawnOnlyOverItsOwnerAndWithSomethingToShow) {
    editor_test::Editor_Ptr elsewhere("text\n", "/w/hidden.c");
    std::vector<float_::Item> items = items_of({"alpha"});
    ASSERT_TRUE(float_::open(float_::Kind::Autocomplete, elsewhere, 0, 0, 0, items, 0, 0,
                             float_::Anchor::CursorCell, float_::FilterKind::Substring));
    compose();
    EXPECT_FALSE(w.float_panel.shown);
    EXPECT_TRUE(fills(Slot::Ac_Bg).empty());
    float_::close();

    ASSERT_TRUE(float_::open(float_::Kind::Autocomplete, first_editor(), 0, 0, 0, {}, 0, 0,
                             float_::Anchor::CursorCell, float_::FilterKind::Substring));
    compose();
    EXPECT_FALSE(w.float_panel.shown);
    EXPECT_TRUE(fills(Slot::Ac_Bg).empty());
}

TEST_F(Compose, ThePaletteIsCentredWithItsHeaderCaretAndRule) {
    struct Case {
        const char* name;
        const char* filter;
        int32_t client_height;
        const char* header;
        int32_t rows;
        float y;
    } cases[] = {
        // w = clamp(800 - 40, 120, 600) = 600 at x = 100; h = rows * 16 + 20 + 12.
        {"empty filter", "", 600, "> ", 2, 0.15f * 600},
        {"no match", "zz", 600, "> zz   (no matches)", 0, 0.15f * 600},
        // 0.15 * 80 = 12 would leave the bottom past 80 - 8: max(8, 80 - 8 - 64).
        {"low window", "", 80, "> ", 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.client_height = c.client_height;
        std::vector<float_::Item> items = items_of({"Open File", "Save File"});
        ASSERT_TRUE(float_::open(float_::Kind::CommandPalette, first_editor(), 0, 0, 0, items, 0, 0,
                                 float_::Anchor::Center, float_::FilterKind::Substring));
        float_::set_filter(c.filter);
        compose();
        float h = float(c.rows) * 16 + 20 + 12;
        const windows::Float_Panel& p = w.float_panel;
        ASSERT_TRUE(p.shown);
        EXPECT_FLOAT_EQ(p.x, 100);
        EXPECT_FLOAT_EQ(p.width, 600);
        EXPECT_FLOAT_EQ(p.y, c.y);
        EXPECT_FLOAT_EQ(p.height, h);
        EXPECT_EQ(p.rows, c.rows);
        EXPECT_FLOAT_EQ(p.rows_top, c.y + 6 + 20);
        std::vector<Cmd> header = texts(Slot::Ac_Header);
        ASSERT_EQ(header.size(), 1u);
        EXPECT_EQ(header[0].text, c.header);
        EXPECT_FLOAT_EQ(header[0].at.x, 106);
        EXPECT_FLOAT_EQ(header[0].at.y, c.y + 6);
        // The caret after "> " and the filter.
        std::vector<Cmd> caret = fills(Slot::Ac_Text);
        ASSERT_EQ(caret.size(), 1u);
        EXPECT_BOX(caret[0], 106 + float(std::string_view(c.filter).size() + 2) * 8 + 1, c.y + 7, 2,
                   14);
        std::vector<Cmd> rule = of(Paint_Kind::Path, int(Slot::Ac_Sep));
        ASSERT_EQ(rule.size(), 1u);
        EXPECT_FLOAT_EQ(rule[0].a.x, 106);
        EXPECT_FLOAT_EQ(rule[0].b.x, 694);
        EXPECT_FLOAT_EQ(rule[0].a.y, c.y + 6 + 16 + 1.5f);
        EXPECT_FLOAT_EQ(rule[0].b.y, rule[0].a.y);
        float_::close();
    }
}

TEST_F(Compose, RowsAreCutToTheirColumnsAndDeprecatedOnesStruckThrough) {
    std::vector<float_::Item> items = items_of({
        std::string(100, 'a'),
        "short",
        "old",
        "x" +
            [] {
                std::string s;
                for (int i = 0; i < 60; i++) s += "\xC3\xA9";
                return s;
            }(),
    });
    items[1].detail = std::string(50, 'd');
    items[2].deprecated = true;
    ASSERT_TRUE(float_::open(float_::Kind::Autocomplete, first_editor(), 50, 40, 0, items, 0, 0,
                             float_::Anchor::Window, float_::FilterKind::Substring));
    compose();
    // 121 columns would take 980 px: the width stops at min(792, max(520, 600)) = 600. So
    // C = (600 - 12) / 8 = 73.5 columns, the detail at most 36.
    const windows::Float_Panel& p = w.float_panel;
    ASSERT_TRUE(p.shown);
    ASSERT_FLOAT_EQ(p.width, 600);
    float x = p.x, top = p.rows_top;
    EXPECT_FLOAT_EQ(x, 40);

    std::vector<Cmd> labels = texts(Slot::Ac_Text);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0].text, std::string(72, 'a') + "\xE2\x80\xA6");
    EXPECT_FLOAT_EQ(labels[0].at.x, x + 6);
    EXPECT_FLOAT_EQ(labels[0].at.y, top);
    // 73 - (36 + 1) columns are left beside the detail: "short" fits.
    EXPECT_EQ(labels[1].text, "short");
    // 72 bytes would end inside a two-byte character: the cut keeps whole characters.
    std::string cut = "x";
    for (int i = 0; i < 35; i++) cut += "\xC3\xA9";
    EXPECT_EQ(labels[2].text, cut + "\xE2\x80\xA6");

    std::vector<Cmd> details = texts(Slot::Ac_Detail);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].text, std::string(35, 'd') + "\xE2\x80\xA6");
    // Right-aligned to x + w - 6: 35 bytes of 8 px and the ellipsis one cell.
    EXPECT_FLOAT_EQ(details[0].at.x, x + 600 - 6 - 36 * 8);
    EXPECT_FLOAT_EQ(details[0].at.y, top + 16);

    std::vector<Cmd> dim = texts(Slot::Ac_Dim_Text);
    ASSERT_EQ(dim.size(), 1u);
    EXPECT_EQ(dim[0].text, "old");
    std::vector<Cmd> strike = of(Paint_Kind::Path, int(Slot::Ac_Dim_Text));
    ASSERT_EQ(strike.size(), 1u);
    EXPECT_FLOAT_EQ(strike[0].a.x, x + 6);
    EXPECT_FLOAT_EQ(strike[0].b.x, x + 6 + 3 * 8);
    EXPECT_FLOAT_EQ(strike[0].a.y, top + 2 * 16 + 0.55f * 16);
    EXPECT_FLOAT_EQ(strike[0].width, 1);

    // The selected first row.
    std::vector<Cmd> selected = fills(Slot::Ac_Selected);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_BOX(selected[0], x + 1, top, 598, 16);
}

// A hover row is shown from its start without an ellipsis and clipped to the box: a row of 100
// columns and one of a million alike, each recorded only as far as it passes the box's right edge.
TEST_F(Compose, HoverRowsAreWholeAndClippedToTheBox) {
    for (size_t n : {size_t(100), size_t(1) << 20}) {
        SCOPED_TRACE(n);
        std::vector<float_::Item> items = items_of({std::string(n, 'h')});
        items[0].detail = "int";
        ASSERT_TRUE(float_::open(float_::Kind::Hover, first_editor(), 50, 40, 0, items, 0, 0,
                                 float_::Anchor::Window, float_::FilterKind::Substring));
        compose();
        const windows::Float_Panel& p = w.float_panel;
        ASSERT_TRUE(p.shown);
        std::vector<Cmd> labels = texts(Slot::Ac_Text);
        ASSERT_EQ(labels.size(), 1u);
        const Cmd& label = labels[0];
        EXPECT_EQ(label.text, std::string(label.text.size(), 'h'));
        EXPECT_GE(label.at.x + 8 * float(label.text.size()), p.x + p.width - 1);
        EXPECT_LE(label.text.size(), size_t(p.width / 8) + 32);
        EXPECT_TRUE(texts(Slot::Ac_Detail).empty());
        std::vector<Cmd> all = recorded();
        const Cmd* clip = nullptr;
        for (size_t i = label.index; i-- > 0;)
            if (all[i].kind == Paint_Kind::Push_Clip) {
                clip = &all[i];
                break;
            }
        ASSERT_NE(clip, nullptr);
        EXPECT_RECT(clip->rect, p.x + 1, p.rows_top, p.x + p.width - 1, p.y + p.height - 6);
        EXPECT_EQ(all[label.index + 1].kind, Paint_Kind::Pop_Clip);
    }
}

// --- the documentation panel ---

// A text engine that only wraps: every line of the text (split at line feeds) is one 16 px row.
struct Wrapping_Engine {
    windows::Text_Engine table;
    float last_max_width = 0;
    std::u16string last_text;
    bool fail = false;
    int calls = 0;
    Wrapping_Engine() {
        table.context = this;
        table.wrap_height = [](void* ctx, const char16_t* text, int64_t units, float max_width,
                               float, float* height) {
            auto* self = static_cast<Wrapping_Engine*>(ctx);
            self->calls++;
            self->last_max_width = max_width;
            self->last_text.assign(text, size_t(units));
            if (self->fail) return false;
            int64_t n = 1;
            for (int64_t i = 0; i < units; i++) n += text[i] == u'\n';
            *height = float(n) * 16;
            return true;
        };
    }
};

std::string doc_lines(int n) {
    std::string s = "first";
    for (int i = 1; i < n; i++) s += "\nmore";
    return s;
}

struct Doc_Panel : Compose {
    Wrapping_Engine engine;
    void SetUp() override {
        Compose::SetUp();
        w.text_engine = &engine.table;
    }
    // Two items at the window point (col, row); the first selected, with `doc`.
    void open(int32_t col, int32_t row, std::string doc, std::string label = "alpha") {
        std::vector<float_::Item> items = items_of({label, "beta"});
        items[0].documentation = std::move(doc);
        ASSERT_TRUE(float_::open(float_::Kind::Autocomplete, first_editor(), row, col, 0, items, 0,
                                 0, float_::Anchor::Window, float_::FilterKind::Substring));
    }
    std::vector<Cmd> thumbs() {
        std::vector<Cmd> out;
        for (const Cmd& c : fills(Slot::Ac_Border))
            if (box_of(c).w == 3) out.push_back(c);
        return out;
    }
};

TEST_F(Doc_Panel, AShortTextShowsNoScrollbar) {
    open(100, 50, "one line");
    compose();
    // The list: x 100, y 50 + 16, w 120, h 2 * 16 + 12 = 44. The panel beside it at
    // 100 + 120 + 4, P = min(max(240, 0.4 * 800), 60 * 8) = 320, as tall as the list.
    const windows::Doc_Panel& d = w.doc_panel;
    EXPECT_FLOAT_EQ(d.x, 224);
    EXPECT_FLOAT_EQ(d.y, 66);
    EXPECT_FLOAT_EQ(d.width, 320);
    EXPECT_FLOAT_EQ(d.height, 44);
    EXPECT_FLOAT_EQ(engine.last_max_width, 308);
    EXPECT_EQ(engine.last_text, u"one line");
    EXPECT_TRUE(thumbs().empty());
    std::vector<Cmd> bg = fills(Slot::Ac_Bg);
    ASSERT_EQ(bg.size(), 2u);
    EXPECT_BOX(bg[1], 224, 66, 320, 44);
    std::vector<Cmd> doc = of(Paint_Kind::Text_In_Rect, int(Slot::Ac_Text));
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0].text, "one line");
    // Height max(t, c) = max(16, 44 - 12).
    EXPECT_RECT(doc[0].rect, 230, 72, 230 + 308, 72 + 32);
    std::vector<Cmd> all = recorded();
    ASSERT_EQ(all[doc[0].index - 1].kind, Paint_Kind::Push_Clip);
    EXPECT_RECT(all[doc[0].index - 1].rect, 225, 67, 543, 109);
    EXPECT_EQ(all[doc[0].index + 1].kind, Paint_Kind::Pop_Clip);
}

// Of a text of 100,000 lines only the rows down to the panel's bottom are drawn, at its top and
// scrolled into it; the box and the scroll range are those of the whole text.
TEST_F(Doc_Panel, ALongTextDrawsOnlyTheRowsThePanelShows) {
    std::string doc = doc_lines(100000);
    open(100, 50, doc);
    compose();
    for (int32_t scroll : {0, 5000}) {
        SCOPED_TRACE(scroll);
        float_::state.doc_scroll = scroll;
        compose();
        EXPECT_EQ(float_::state.doc_max, 100000 - 24);
        std::vector<Cmd> shown = of(Paint_Kind::Text_In_Rect, int(Slot::Ac_Text));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(doc.compare(0, shown[0].text.size(), shown[0].text), 0);
        int64_t lines = 1 + std::count(shown[0].text.begin(), shown[0].text.end(), '\n');
        // The panel shows 24 rows: scroll to scroll + 23.
        EXPECT_GE(lines, scroll + 24);
        EXPECT_LE(lines, scroll + 24 + 8);
        EXPECT_FLOAT_EQ(shown[0].rect.y0, 72 - 16 * float(scroll));
        EXPECT_FLOAT_EQ(shown[0].rect.y1 - shown[0].rect.y0, 100000 * 16);
    }
    // The whole text was wrapped once, not once a frame.
    EXPECT_EQ(engine.calls, 1);
}

TEST_F(Doc_Panel, ALongTextShowsTheThumbAndScrollsByWholeLines) {
    open(100, 50, doc_lines(40));
    compose();
    // t = 640: the panel is min(652, 24 * 16 + 12, 600 - 4 - 66) = 396 tall, c = 384; the
    // overflow ceil((640 - 384) / 16) = 16 lines, a page trunc(384 / 16) - 1 = 23.
    const windows::Doc_Panel& d = w.doc_panel;
    EXPECT_FLOAT_EQ(d.height, 396);
    EXPECT_EQ(float_::state.doc_max, 16);
    EXPECT_EQ(float_::state.doc_page, 23);
    float g = 392.0f * 384 / 640;
    std::vector<Cmd> thumb = thumbs();
    ASSERT_EQ(thumb.size(), 1u);
    EXPECT_BOX(thumb[0], 224 + 320 - 5, 66 + 2, 3, g);
    std::vector<Cmd> doc = of(Paint_Kind::Text_In_Rect, int(Slot::Ac_Text));
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_FLOAT_EQ(doc[0].rect.y0, 72);
    EXPECT_FLOAT_EQ(doc[0].rect.y1 - doc[0].rect.y0, 640);

    // A page down goes as far as the overflow: the text moves up by whole lines, the thumb to
    // the bottom.
    EXPECT_TRUE(float_::scroll_doc(false, 1));
    compose();
    thumb = thumbs();
    ASSERT_EQ(thumb.size(), 1u);
    EXPECT_FLOAT_EQ(box_of(thumb[0]).y, 66 + 2 + (392 - g));
    doc = of(Paint_Kind::Text_In_Rect, int(Slot::Ac_Text));
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_FLOAT_EQ(doc[0].rect.y0, 72 - 16 * 16);

    // Three lines up from there.
    float_::state.doc_scroll = 13;
    compose();
    EXPECT_FLOAT_EQ(box_of(thumbs()[0]).y, 66 + 2 + (392 - g) * 13 / 16);
    EXPECT_FLOAT_EQ(of(Paint_Kind::Text_In_Rect, int(Slot::Ac_Text))[0].rect.y0, 72 - 13 * 16);
}

TEST_F(Doc_Panel, PlacementBesideTheList) {
    struct Case {
        const char* name;
        int32_t col, row;
        std::string label;
        float x, y, width, height;
    } cases[] = {
        {"right of the list", 100, 50, "alpha", 224, 66, 320, 44},
        // 600 + 120 + 4 + 320 passes 796: to the left at 600 - 4 - 320.
        {"left near the right edge", 600, 50, "alpha", 276, 66, 320, 44},
        // A 60-column label makes the list 492 wide: no room left of x = 100, exactly 200 on the
        // right.
        {"shrunk to the room on the right", 100, 50, std::string(60, 'l'), 596, 66, 200, 44},
        {"not shown with less", 101, 50, std::string(60, 'l'), 0, 0, 0, 0},
        // Opened upward (580 + 16 + 44 passes 600): bottom-aligned with the list, whose bottom
        // is the anchor 580.
        {"above when the list opened upward", 100, 580, "alpha", 224, 580 - 44, 320, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.col, c.row, "one line", c.label);
        compose();
        const windows::Doc_Panel& d = w.doc_panel;
        EXPECT_FLOAT_EQ(d.x, c.x);
        EXPECT_FLOAT_EQ(d.y, c.y);
        EXPECT_FLOAT_EQ(d.width, c.width);
        EXPECT_FLOAT_EQ(d.height, c.height);
        EXPECT_EQ(fills(Slot::Ac_Bg).size(), c.width > 0 ? 2u : 1u);
        float_::close();
    }
    // A long text opened upward grows upward: min(652, 396, 580 - 4) tall.
    open(100, 580, doc_lines(40));
    compose();
    EXPECT_FLOAT_EQ(w.doc_panel.height, 396);
    EXPECT_FLOAT_EQ(w.doc_panel.y, 580 - 396);
}

TEST_F(Doc_Panel, OnlyCompletionsWithDocumentationHaveAPanel) {
    std::vector<float_::Item> items = items_of({"alpha"});
    items[0].documentation = "docs";
    ASSERT_TRUE(float_::open(float_::Kind::CmdlinePicker, first_editor(), 50, 100, 0, items, 0, 0,
                             float_::Anchor::Window, float_::FilterKind::Substring));
    compose();
    EXPECT_TRUE(w.float_panel.shown);
    EXPECT_FLOAT_EQ(w.doc_panel.width, 0);
    float_::close();
    open(100, 50, "");
    compose();
    EXPECT_TRUE(w.float_panel.shown);
    EXPECT_FLOAT_EQ(w.doc_panel.width, 0);
    // Closing the float clears what the last frame recorded.
    float_::close();
    open(100, 50, "docs");
    compose();
    ASSERT_GT(w.doc_panel.width, 0);
    float_::close();
    compose();
    EXPECT_FALSE(w.float_panel.shown);
    EXPECT_FLOAT_EQ(w.doc_panel.width, 0);
}

TEST_F(Compose, TextWrapHeightFallsBackToTheLineHeight) {
    Wrapping_Engine engine;
    EXPECT_FLOAT_EQ(windows::text_wrap_height(w, "a\nb\nc", 100), 16) << "no engine";
    w.text_engine = &engine.table;
    EXPECT_FLOAT_EQ(windows::text_wrap_height(w, "a\nb\nc", 100), 48);
    EXPECT_EQ(engine.last_text, u"a\nb\nc");
    EXPECT_FLOAT_EQ(windows::text_wrap_height(w, "\xC3\xA9\n\xF0\x9F\x98\x80", 100), 32);
    EXPECT_EQ(engine.last_text, u"\u00E9\n\U0001F600");
    engine.fail = true;
    EXPECT_FLOAT_EQ(windows::text_wrap_height(w, "a\nb", 100), 16) << "a failed layout";
    engine.fail = false;
    windows::Text_Engine zero = engine.table;
    zero.wrap_height = [](void*, const char16_t*, int64_t, float, float, float* h) {
        *h = 0;
        return true;
    };
    w.text_engine = &zero;
    EXPECT_FLOAT_EQ(windows::text_wrap_height(w, "a", 100), 16) << "no positive height";
}

// --- toasts and the next-frame timer ---

TEST_F(Compose, ToastsThatRanOutArePrunedAndTheRestStackWithTheTimerArmed) {
    int64_t t0 = fake_ns;
    editor::status_popup_push("old", 500);
    editor::status_popup_push("build ok", 3000);
    fake_ns = t0 + 1000 * 1000000LL;
    editor::status_popup_push("saved", 1500);
    editor::status_popup_push(std::string(120, 'w'), 9000);
    // A third of a millisecond on: the wait is rounded up.
    fake_ns += 300000;
    int64_t before = platform::clock::monotonic_ns();
    compose();
    int64_t after = platform::clock::monotonic_ns();

    ASSERT_EQ(editor::status_popups.count, 3);
    EXPECT_EQ(std::string(editor::status_popups.entries[0].text), "build ok");
    EXPECT_FALSE(text_cmd("old"));
    struct Want {
        std::string text;
        float x, y, w;
    } wants[] = {
        // width = min(max(200, 800 - 16), text width + 16) at x = 800 - width - 8, 24 tall.
        {"build ok", 712, 8, 80},
        {"saved", 736, 36, 56},
        {std::string(120, 'w'), 8, 64, 784},
    };
    std::vector<Cmd> bg = fills(Slot::Statusbar_Bg);
    // The pane's status line is drawn before the toasts.
    ASSERT_EQ(bg.size(), 4u);
    std::vector<Cmd> all = recorded();
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(wants[k].text);
        const Cmd& f = bg[k + 1];
        EXPECT_BOX(f, wants[k].x, wants[k].y, wants[k].w, 24);
        const Cmd& border = all[f.index + 1];
        ASSERT_EQ(border.kind, Paint_Kind::Stroke_Rect);
        EXPECT_EQ(border.slot, int(Slot::Ac_Border));
        EXPECT_RECT(border.rect, wants[k].x + 0.5f, wants[k].y + 0.5f,
                    wants[k].x + wants[k].w - 0.5f, wants[k].y + 23.5f);
        const Cmd& clip = all[f.index + 2];
        ASSERT_EQ(clip.kind, Paint_Kind::Push_Clip);
        EXPECT_RECT(clip.rect, wants[k].x, wants[k].y, wants[k].x + wants[k].w, wants[k].y + 24);
        const Cmd& text = all[f.index + 3];
        EXPECT_EQ(text.text, wants[k].text);
        EXPECT_EQ(text.slot, int(Slot::Statusbar_Text));
        EXPECT_FLOAT_EQ(text.at.x, wants[k].x + 8);
        EXPECT_FLOAT_EQ(text.at.y, wants[k].y + 4);
        EXPECT_EQ(all[f.index + 4].kind, Paint_Kind::Pop_Clip);
    }

    // "saved" runs out first, 1499.7 ms from now: the timer asks for a frame in 1500 ms.
    ASSERT_TRUE(platform::timers::armed(windows::TIMER_NEXT_FRAME));
    int64_t due = platform::timers::due(windows::TIMER_NEXT_FRAME);
    EXPECT_GE(due, before + 1500 * 1000000LL);
    EXPECT_LE(due, after + 1500 * 1000000LL);

    // Its tick asks for the next frame, which no longer counts "saved".
    tui::dirty = false;
    EXPECT_EQ(platform::timers::fire_due(
                  due, [](uint32_t id) { windows::window_proc(windows::WM_TIMER, id, 0); }),
              1);
    EXPECT_TRUE(tui::dirty);
    fake_ns = t0 + 2500 * 1000000LL;
    before = platform::clock::monotonic_ns();
    compose();
    after = platform::clock::monotonic_ns();
    EXPECT_EQ(editor::status_popups.count, 2);
    EXPECT_FALSE(text_cmd("saved"));
    due = platform::timers::due(windows::TIMER_NEXT_FRAME);
    EXPECT_GE(due, before + 500 * 1000000LL);
    EXPECT_LE(due, after + 500 * 1000000LL);

    // All gone: nothing drawn and the timer killed.
    fake_ns = t0 + 20000 * 1000000LL;
    compose();
    EXPECT_EQ(editor::status_popups.count, 0);
    EXPECT_EQ(fills(Slot::Statusbar_Bg).size(), 1u);
    EXPECT_FALSE(platform::timers::armed(windows::TIMER_NEXT_FRAME));
}

TEST_F(Compose, TheTimerWaitIsBounded) {
    struct Case {
        int64_t duration_ms;
        int64_t want_ms;
    } cases[] = {
        {1, 1},
        {int64_t(INT32_MAX) + 5000, INT32_MAX},
    };
    for (const Case& c : cases) {
        editor::status_popups = {};
        editor::status_popup_push("toast", c.duration_ms);
        int64_t before = platform::clock::monotonic_ns();
        compose();
        int64_t after = platform::clock::monotonic_ns();
        int64_t due = platform::timers::due(windows::TIMER_NEXT_FRAME);
        EXPECT_GE(due, before + c.want_ms * 1000000LL) << c.duration_ms;
        EXPECT_LE(due, after + c.want_ms * 1000000LL) << c.duration_ms;
    }
}

// --- status lines ---

TEST_F(Compose, TheStatusLineGivesWayInItsOrder) {
    editor::Editor* e = first_editor();
    editor::editor_set_content(e, "text\n", "/src/app/main.cpp");
    e->git_branch.set("main");
    w.client_height = 100;
    // Right "1:1" (24 px) at W - 8 - 24; the branch (32 px) 16 before it. The left text at 8
    // fits when 8 + its width + 12 stays within the limit: "-- NORMAL --  /src/app/main.cpp"
    // (248 px) with the branch from W = 348, "-- NORMAL --  main.cpp" (176 px) with the branch
    // from 276, without it from 228.
    struct Case {
        int32_t width;
        const char* left;
        bool branch;
    } cases[] = {
        {600, "-- NORMAL --  /src/app/main.cpp", true},
        {348, "-- NORMAL --  /src/app/main.cpp", true},
        {347, "-- NORMAL --  main.cpp", true},
        {276, "-- NORMAL --  main.cpp", true},
        {275, "-- NORMAL --  main.cpp", false},
        {228, "-- NORMAL --  main.cpp", false},
        {227, "-- NORMAL --", false},
        {60, "-- NORMAL --", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        w.client_width = c.width;
        compose();
        std::vector<Cmd> t = texts(Slot::Statusbar_Text);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].text, c.left);
        EXPECT_FLOAT_EQ(t[0].at.x, 8);
        EXPECT_FLOAT_EQ(t[0].at.y, 81);
        EXPECT_EQ(t[1].text, "1:1");
        EXPECT_FLOAT_EQ(t[1].at.x, float(c.width) - 32);
        std::vector<Cmd> branch = texts(Slot::Gitdiff_Added);
        ASSERT_EQ(branch.size(), c.branch ? 1u : 0u);
        if (c.branch) {
            EXPECT_EQ(branch[0].text, "main");
            EXPECT_FLOAT_EQ(branch[0].at.x, float(c.width) - 32 - 32 - 16);
        }
    }
    // Without a branch the full path keeps its place longer: from 268 + 32.
    e->git_branch.clear();
    w.client_width = 300;
    compose();
    EXPECT_EQ(texts(Slot::Statusbar_Text)[0].text, "-- NORMAL --  /src/app/main.cpp");
    w.client_width = 299;
    compose();
    EXPECT_EQ(texts(Slot::Statusbar_Text)[0].text, "-- NORMAL --  main.cpp");
}

TEST_F(Compose, TheCommandLineCaretStandsInTheFocusedPaneOnly) {
    editor::Editor* left = first_editor();
    editor::Editor* right = panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    ASSERT_NE(right, nullptr);
    for (editor::Editor* e : {left, right}) {
        e->mode = editor::Mode::Command;
        e->cmdline.set("wq");
        e->cmdline_cursor = 0;
        e->git_branch.set("main");
    }
    compose();
    std::vector<Cmd> t = texts(Slot::Statusbar_Text);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text, ":wq");
    EXPECT_EQ(t[1].text, ":wq");
    // No position on the right, so no branch either.
    EXPECT_TRUE(texts(Slot::Gitdiff_Added).empty());
    std::vector<Cmd> caret = of(Paint_Kind::Path, int(Slot::Cursor_Insert));
    ASSERT_EQ(caret.size(), 1u);
    // Right after the ":" of the right pane (x 400): 400 + 8 + 8 + 1.
    EXPECT_FLOAT_EQ(caret[0].a.x, 417);
    EXPECT_FLOAT_EQ(caret[0].b.x, 417);
    EXPECT_FLOAT_EQ(caret[0].a.y, 581);
    EXPECT_FLOAT_EQ(caret[0].b.y, 599);
    EXPECT_FLOAT_EQ(caret[0].width, 2);
    // Past the input the caret stops after it.
    right->cmdline_cursor = 50;
    compose();
    EXPECT_FLOAT_EQ(of(Paint_Kind::Path, int(Slot::Cursor_Insert))[0].a.x, 400 + 8 + 24 + 1);
}

TEST_F(Compose, APaneWithoutRoomForABodyPaintsNothing) {
    editor::Editor* e = first_editor();
    struct Case {
        int32_t height;
        size_t commands;
    } cases[] = {{20, 0}, {21, 12}, {0, 0}};
    for (const Case& c : cases) {
        windows::paint_begin();
        windows::paint_pane(w, e, 1, 0, 0, 300, c.height);
        // The body: its background, its clip, the cursor row's background inside a row clip, the
        // cursor's box inside a clip of the text area; the status line: its fill, the left and
        // the right text.
        std::string listed;
        for (const windows::Paint_Command& k : windows::paint_list.commands)
            listed += "\n  kind " + std::to_string(int(k.kind())) + " rect " +
                      std::to_string(k.rect.x0) + "," + std::to_string(k.rect.y0) + " " +
                      std::to_string(k.rect.x1) + "," + std::to_string(k.rect.y1) + " rgb " +
                      std::to_string(k.color.r) + "," + std::to_string(k.color.g) + "," +
                      std::to_string(k.color.b);
        EXPECT_EQ(windows::paint_list.commands.size(), c.commands) << c.height << listed;
    }
    windows::paint_begin();
    windows::paint_pane(w, nullptr, 1, 0, 0, 300, 100);
    windows::paint_pane(w, e, 1, 0, 0, 0, 100);
    EXPECT_TRUE(windows::paint_list.commands.empty());
}

// --- the drop target of a pane drag ---

TEST_F(Compose, ThePaneDragShowsItsDropTarget) {
    ASSERT_NE(panetree::split(panetree::Pane_Kind::VSplit, 0.5), nullptr);
    compose();
    EXPECT_TRUE(of(Paint_Kind::Stroke_Rect, int(Slot::Ac_Border)).empty());
    // Picked up by the left pane's status line, held over the right pane.
    ASSERT_TRUE(panetree::drag_begin(100, 590));
    panetree::drag_update(700, 300);
    compose();
    const panetree::Drag_State& d = panetree::drag;
    ASSERT_TRUE(d.active);
    ASSERT_GT(d.highlight_w, 0);
    std::vector<Cmd> tint;
    for (const Cmd& c : fills(Slot::Ac_Border))
        if (c.alpha < 1) tint.push_back(c);
    ASSERT_EQ(tint.size(), 1u);
    EXPECT_BOX(tint[0], float(d.highlight_x), float(d.highlight_y), float(d.highlight_w),
               float(d.highlight_h));
    EXPECT_FLOAT_EQ(tint[0].alpha, 0.22f);
    std::vector<Cmd> frame = of(Paint_Kind::Stroke_Rect, int(Slot::Ac_Border));
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_RECT(frame[0].rect, float(d.highlight_x) + 1, float(d.highlight_y) + 1,
                float(d.highlight_x + d.highlight_w) - 1, float(d.highlight_y + d.highlight_h) - 1);
    EXPECT_FLOAT_EQ(frame[0].width, 2);
    // Drawn last, over everything.
    EXPECT_EQ(frame[0].index, windows::paint_list.commands.size() - 1);
}

} // namespace
