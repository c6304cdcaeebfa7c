#pragma once
// The paint list read back for tests: every recorded command with its theme key, geometry and
// text. The tests make each theme colour distinct (red channel (slot + 1) / 100, green 0.5) so
// that a command tells which key it was drawn with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/debug/breakpoints.h"
#include "core/debug/pane_rows.h"
#include "core/editor/editor.h"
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
#include "windows/paint/frame_compose.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/pane_paint.h"

namespace paint_test {

using editor::Slot;
using windows::Paint_Kind;

// Gives every theme key the distinct colour slot_of reads back.
inline void mark_theme_slots() {
    for (int s = 0; s < editor::theme_slot_count; s++)
        editor::theme.colors[size_t(s)] = {float(s + 1) / 100, 0.5f, 0.25f, 1};
}

// Each theme key's red channel is (slot + 1) / 100; a colour that is no theme key reads as -1.
inline int slot_of(const windows::Paint_Color& c) {
    int s = int(std::lround(c.r * 100)) - 1;
    if (s < 0 || s >= editor::theme_slot_count || std::fabs(c.g - 0.5f) > 1e-6f) return -1;
    return s;
}
constexpr int not_a_key = -1;

inline std::string utf8_of(std::u16string_view units) {
    std::string out;
    for (size_t i = 0; i < units.size(); i++) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

struct Cmd {
    size_t index = 0;
    Paint_Kind kind = Paint_Kind::Fill_Rect;
    int slot = not_a_key;
    float alpha = 0;
    windows::Paint_Rect rect;  // fills, strokes, text boxes, clips
    windows::Paint_Point at;   // text origins
    windows::Paint_Point a, b; // paths of two points
    float width = 0;
    std::string text;
};

inline std::vector<Cmd> recorded() {
    const windows::Paint_List& p = windows::paint_list;
    std::vector<Cmd> out;
    for (size_t i = 0; i < p.commands.size(); i++) {
        const windows::Paint_Command& c = p.commands[i];
        Cmd m;
        m.index = i;
        m.kind = c.kind();
        m.slot = slot_of(c.color);
        m.alpha = c.color.a;
        m.rect = c.rect;
        m.at = c.point;
        m.width = c.width;
        if (m.kind == Paint_Kind::Push_Clip) m.rect = p.clip_rects[c.start];
        if (m.kind == Paint_Kind::Text || m.kind == Paint_Kind::Text_In_Rect)
            m.text = utf8_of(std::u16string_view(p.text.data() + c.start, c.count));
        if (m.kind == Paint_Kind::Path && c.count == 2) {
            m.a = p.points[c.start];
            m.b = p.points[c.start + 1];
        }
        out.push_back(m);
    }
    return out;
}

inline std::vector<Cmd> of(Paint_Kind kind, int slot) {
    std::vector<Cmd> out;
    for (const Cmd& c : recorded())
        if (c.kind == kind && c.slot == slot) out.push_back(c);
    return out;
}
inline std::vector<Cmd> fills(Slot s) {
    return of(Paint_Kind::Fill_Rect, int(s));
}
inline std::vector<Cmd> texts(Slot s) {
    return of(Paint_Kind::Text, int(s));
}
inline std::optional<Cmd> text_cmd(std::string_view text) {
    for (const Cmd& c : recorded())
        if (c.kind == Paint_Kind::Text && c.text == text) return c;
    return std::nullopt;
}

// x, y, w, h of a filled rectangle.
struct Box {
    float x, y, w, h;
};
inline Box box_of(const Cmd& c) {
    return {c.rect.x0, c.rect.y0, c.rect.x1 - c.rect.x0, c.rect.y1 - c.rect.y0};
}
#define EXPECT_BOX(cmd, X, Y, W, H)                                                                \
    do {                                                                                           \
        Box b_ = box_of(cmd);                                                                      \
        EXPECT_FLOAT_EQ(b_.x, X);                                                                  \
        EXPECT_FLOAT_EQ(b_.y, Y);                                                                  \
        EXPECT_FLOAT_EQ(b_.w, W);                                                                  \
        EXPECT_FLOAT_EQ(b_.h, H);                                                                  \
    } while (0)
#define EXPECT_RECT(r, X0, Y0, X1, Y1)                                                             \
    do {                                                                                           \
        EXPECT_FLOAT_EQ((r).x0, X0);                                                               \
        EXPECT_FLOAT_EQ((r).y0, Y0);                                                               \
        EXPECT_FLOAT_EQ((r).x1, X1);                                                               \
        EXPECT_FLOAT_EQ((r).y1, Y1);                                                               \
    } while (0)

inline int64_t fake_ns = 1000LL * 1000000000LL;
inline platform::clock::Wall_Time fake_clock() {
    return {fake_ns / 1000000000LL, int32_t(fake_ns % 1000000000LL)};
}

// A window of 800 x 600 with fixed font metrics (8 px a cell, 16 px a line, no text engine: every
// width is the per-byte estimate) over the real pane tree, float, popup table and timers, on a
// wall clock the test moves, with every theme colour distinct.
struct Headless_Window : ::testing::Test {
    testsupport::Scoped_Home home;
    editor::Theme saved_theme = editor::theme;
    // The window's record as the test found it: a test's text engine dies with the test.
    windows::App saved_app = windows::app;
    bool saved_tui_mode = windows::tui_mode;
    windows::App& w = windows::app;

    void SetUp() override {
        // A pointer to a [debug] pane another test destroyed would take this test's editor, made
        // at the same address, for that pane.
        ASSERT_EQ(debug::pane_editor, nullptr) << "an earlier test left the debugger a pane";
        ASSERT_TRUE(app_memory::initialize(256));
        windows::app = windows::App{};
        windows::tui_mode = true;
        platform::timers::clear();
        editor::status_popups = {};
        fake_ns = 1000LL * 1000000000LL;
        platform::clock::set_wall_source(fake_clock);
        ASSERT_TRUE(windows::create_message_window());
        ASSERT_TRUE(w.hwnd);
        w.client_width = 800;
        w.client_height = 600;
        w.cell_width = 8;
        w.line_height = 16;
        std::fill(std::begin(w.ascii_advance), std::end(w.ascii_advance), 8.0f);
        w.tab_advance = 32;
        mark_theme_slots();
        debug::breakpoints_clear_all();
        panetree::create();
        ASSERT_NE(panetree::state, nullptr);
    }
    void TearDown() override {
        float_::close();
        panetree::drag_cancel();
        if (panetree::state) panetree::destroy();
        panetree::state = nullptr;
        debug::breakpoints_clear_all();
        platform::event_loop::destroy();
        platform::timers::clear();
        platform::clock::set_wall_source(nullptr);
        editor::status_popups = {};
        editor::theme = saved_theme;
        tui::dirty = false;
        windows::app = saved_app;
        windows::tui_mode = saved_tui_mode;
    }
    void compose() {
        windows::paint_begin();
        windows::compose_window_frame(w);
    }
    panetree::Pane_Tree& tree() { return *panetree::state; }
    editor::Editor* first_editor() {
        return panetree::leaf_active_editor(tree().tabs[size_t(tree().active_tab)].root);
    }
};

// n lines of "line".
inline std::string lines_of(int n) {
    std::string text;
    for (int i = 0; i < n; i++) text += (i ? "\n" : "") + std::string("line");
    return text;
}

// The focused editor's pane painted alone over the window's client area: by default its body is
// 580 high above a 20-pixel status line.
struct One_Pane : Headless_Window {
    editor::Editor* e = nullptr;

    void SetUp() override {
        Headless_Window::SetUp();
        e = panetree::focused_editor();
        ASSERT_NE(e, nullptr);
    }
    void paint(int32_t focused = 1, int32_t height = 600, int32_t width = 800) {
        windows::paint_begin();
        windows::paint_pane(w, e, focused, 0, 0, width, height);
    }
    const windows::Pane_Geometry& geometry() const { return windows::last_pane_geometry; }
};

} // namespace paint_test
