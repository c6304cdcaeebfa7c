/*
 * Turns mouse events into focus changes, cursor moves, selections, menus, scrolling and drags. A
 * left press is offered in turn to the list overlay, the tab bar, the floating panes, the tab
 * strips, the dividers and last the pane beneath, and the first taker ends the search. Hit tests
 * read the rectangles of the last frame or the pane tree's cached layout; both can outlive an
 * editor, so editors found there are checked first. A press arms a drag in the shared drag
 * records, motion carries it on and the release ends it. Cells become text positions by walking
 * the visual rows down from the top of the view and then measuring inside the row found.
 */
#include "tui/mouse.h"

#include <algorithm>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/buffer/rows.h"
#include "core/debug/breakpoints.h"
#include "core/debug/pane_rows.h"
#include "core/debug/value_view.h"
#include "core/editor/context_menu.h"
#include "core/editor/cursors.h"
#include "core/editor/diff_view.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/float_keys.h"
#include "core/editor/folds.h"
#include "core/editor/hovered_link.h"
#include "core/editor/motions.h"
#include "core/editor/operators.h"
#include "core/editor/palettes.h"
#include "core/editor/run_command.h"
#include "core/editor/search.h"
#include "core/editor/status.h"
#include "core/editor/undo.h"
#include "core/filetree/filetree.h"
#include "core/filetree/rows.h"
#include "core/float/float.h"
#include "core/host/pane_actions.h"
#include "core/panetree/holds.h"
#include "core/panetree/ops.h"
#include "core/run_cfg/run_cfg.h"
#include "platform/clock.h"
#include "tui/frame.h"
#include "tui/paint.h"
#include "tui/screen.h"

namespace tui {

Click_Tracking click_tracking;
Select_Drag select_drag;
Divider_Drag divider_drag;
Pane_Drag_Armed pane_drag_armed;
// A reference to the pane tree's own record: both names see one drag, and clearing it here clears
// it there.
Float_Drag& float_drag = panetree::float_drag;

namespace {

using editor::Mode;

// The gap must be shorter than this: a press exactly 500 ms after the last one starts a new count.
constexpr int64_t double_click_ms = 500;
constexpr int64_t walk_tab_width = 4;

// The right and bottom edges lie outside: rx = 10 with rw = 5 covers columns 10 to 14, and a width
// or height of zero contains nothing.
bool contains(int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
    return x >= rx && y >= ry && x < rx + rw && y < ry + rh;
}

bool contains(const panetree::Pane_Rect& r, int32_t x, int32_t y) {
    return contains(x, y, r.x, r.y, r.w, r.h);
}

Paint_Context paint_context() {
    return {has_focus, styled_underline};
}

int32_t gutter_of(const editor::Editor* e) {
    return gutter_width(e, paint_context());
}

// Whether the editor of a rectangle of the last frame is still the one drawn there: a key read
// together with this event may have closed its pane since.
bool still_shown(int64_t i) {
    // The address alone does not identify an editor, since a new one can be allocated where a
    // closed one was; the id kept with the frame must match as well. The open test comes first
    // because e->id may only be read from a live editor. A rectangle without an editor counts as
    // shown.
    const editor::Editor* e = frame_rects[size_t(i)].editor;
    return !e || (panetree::editor_is_open(e) && e->id == frame_rect_ids[size_t(i)]);
}

// The rectangle the last hit found: an editor that several panes show is focused, and its rows
// counted, in the pane under the mouse.
int64_t last_hit = -1;

// The topmost rectangle under the cell; nullptr when there is none or its pane is gone.
const panetree::Pane_Rect* topmost_rect_at(int32_t x, int32_t y) {
    // Later rectangles lie on top, so the walk runs backwards and the first match decides. If that
    // one is stale the answer is nullptr, not the pane beneath it.
    for (int64_t i = frame_rect_count - 1; i >= 0; --i) {
        const panetree::Pane_Rect& r = frame_rects[size_t(i)];
        if (!contains(r, x, y)) continue;
        last_hit = still_shown(i) ? i : -1;
        return last_hit >= 0 ? &r : nullptr;
    }
    return nullptr;
}

// last_hit can stem from an earlier event or frame, so its index, its editor and whether that
// editor is still shown are checked again before it is used.
const panetree::Pane_Rect* hit_rect_of(const editor::Editor* e) {
    if (!e || last_hit < 0 || last_hit >= frame_rect_count) return nullptr;
    const panetree::Pane_Rect& r = frame_rects[size_t(last_hit)];
    return r.editor == e && still_shown(last_hit) ? &r : nullptr;
}

void focus_pane(editor::Editor* e) {
    // For an editor held by several panes the editor alone does not say which pane is meant, so
    // the rectangle last hit does. Without such a rectangle, or if no pane is focused by it, the
    // focus goes by editor.
    if (const panetree::Pane_Rect* r = hit_rect_of(e); r && panetree::further_holdings(e) > 0)
        if (panetree::focus_pane_at(e, r->x, r->y, r->w, r->h)) return;
    panetree::focus_editor(e);
}

// Prefers the rectangle under the mouse to the first one in frame order, so that rows and columns
// are counted from the pane that was hit when an editor is shown twice.
const panetree::Pane_Rect* first_rect_of(const editor::Editor* e) {
    if (!e) return nullptr;
    if (const panetree::Pane_Rect* r = hit_rect_of(e)) return r;
    for (int64_t i = 0; i < frame_rect_count; ++i)
        if (frame_rects[size_t(i)].editor == e && still_shown(i)) return &frame_rects[size_t(i)];
    return nullptr;
}

bool is_float_editor(const editor::Editor* e) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || !e) return false;
    for (int64_t i = 0; i < t->float_count && i < panetree::max_floats; ++i)
        if (t->floats[size_t(i)].editor == e) return true;
    return false;
}

// The float of the tree's cached layout under the cell, topmost first.
editor::Editor* float_editor_at(int32_t x, int32_t y) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t) return nullptr;
    // Rectangles from first_float_rect on belong to floats, the ones before it to the tiled panes.
    // A closed editor in the topmost match ends the search with nullptr.
    for (int64_t i = t->rect_count - 1; i >= t->first_float_rect && i >= 0; --i) {
        const panetree::Pane_Rect& r = t->rects[size_t(i)];
        if (contains(r, x, y) && r.editor)
            return panetree::editor_is_open(r.editor) ? r.editor : nullptr;
    }
    return nullptr;
}

// Walking rows and moving the cursor need both the rope and the cursor. Helpers such as
// move_cursor_to and horizontal_scroll dereference them without asking, so their callers must have
// passed this test.
bool usable(const editor::Editor* e) {
    return e && e->rope && e->cursor;
}

void leave_visual(editor::Editor* e) {
    if (editor::is_visual(e->mode)) editor::_leave_visual(e);
}

void move_cursor_to(editor::Editor* e, int64_t line, int64_t byte) {
    buffer::cursor_set(e->cursor, e->rope, line, byte, e->mode != Mode::Insert);
}

// The visual row at pane row `row` of the view, with a copy of its segment's text; rows past the
// end give the last row of the text.
struct Shown {
    Row_Map map;
    std::string segment;
    bool found = false;
    int64_t index = -1; // of the row found: below n when the text ends above row n
};

// Overwrites the result at each step of the walk, so the last row reached is what remains. With n
// = 5 and a text that ends after three rows, index is 2 and the map describes the third row. found
// stays false only for an unusable editor or a walk that yields no row, so a caller that must tell
// the blank area from text has to compare index with n.
Shown shown_row(editor::Editor* e, int64_t line, int64_t sub, int64_t voff, int64_t n) {
    Shown s;
    if (!usable(e)) return s;
    const buffer::Cursor* cur = e->cursor;
    buffer::Row_Plan plan;
    buffer::rows_begin(&plan, e->rope, &e->folds, cur->vrows, cur->wrap_width, walk_tab_width, line,
                       sub, voff);
    buffer::Visual_Row row;
    for (int64_t i = 0; i <= n && buffer::rows_next(&plan, &row); ++i) {
        s.found = true;
        s.index = i;
        s.map.line = row.line;
        s.map.segment_start = row.start;
        s.map.virtual_offset = row.is_virtual ? row.vrow_index : 0;
        // result doubles as the row's kind: zero or more is the index of a virtual row, -1 a row
        // of real text. Callers test its sign.
        s.map.result = row.is_virtual ? row.vrow_index : -1;
        if (!row.is_virtual) {
            // The start is clamped to the text and the end to no less than the start, so substr
            // cannot throw and the length cannot turn negative.
            int64_t from = std::clamp<int64_t>(row.start, 0, int64_t(row.text.size()));
            int64_t to = std::clamp<int64_t>(row.end, from, int64_t(row.text.size()));
            s.segment.assign(row.text.substr(size_t(from), size_t(to - from)));
        } else {
            // Drops the text left by the row before it in the walk; a virtual row has no bytes of
            // the line to measure a column against.
            s.segment.clear();
        }
    }
    buffer::rows_end(&plan);
    return s;
}

// Row 0 is the view's first row, which may lie inside a wrapped line or among virtual rows, hence
// the three top values. A negative row counts as row 0.
Shown shown_view_row(editor::Editor* e, int32_t row) {
    if (!usable(e)) return {};
    const buffer::Cursor* cur = e->cursor;
    return shown_row(e, cur->top, cur->top_sub, cur->top_vrows, std::max(0, row));
}

// Wrapped text ignores hscroll, so a value left from before wrapping cannot shift a click.
// Otherwise the fraction is cut off to give whole columns.
int32_t horizontal_scroll(const editor::Editor* e) {
    return e->cursor->wrap_width > 0 ? 0 : int32_t(e->hscroll);
}

// Right-button press on a pane of the editor.
void pane_context_menu(editor::Editor* e, int32_t x, int32_t y) {
    const panetree::Pane_Rect* r = first_rect_of(e);
    if (!r || !usable(e)) return;
    int32_t row = y - r->y, column = x - r->x;
    // The last row of a rectangle is its status row: with h = 20 the text rows are 0 to 18.
    if (row < 0 || row >= r->h - 1) return;
    if (e->picker == editor::PickerKind::FileTree) {
        bool on_row = false, is_dir = false;
        if (e == filetree::tree_editor) {
            filetree::Hit hit = filetree::hit_test(filetree::terminal_metrics(), float(column),
                                                   float(row), float(r->w), 1);
            int64_t index = hit.line - 1;
            on_row = index >= 0 && index < int64_t(filetree::rows.size());
            if (on_row) is_dir = filetree::rows[size_t(index)].is_dir;
            focus_pane(e);
            if (on_row) filetree::_move_cursor_to_row(index);
        } else {
            focus_pane(e);
        }
        editor::_ctx_items_tree(e, x, y, is_dir, on_row);
        return;
    }
    // These panes get no context menu, and the press leaves the focus where it was.
    if (e->picker == editor::PickerKind::DbgValue || e->picker == editor::PickerKind::Debug ||
        e->picker == editor::PickerKind::DbgMemory)
        return;
    Shown s = shown_view_row(e, row);
    // A virtual row has no position in the text, so it gets no menu either.
    if (!s.found || s.map.result >= 0) return;
    focus_pane(e);
    int32_t G = gutter_of(e);
    // In the gutter the cursor goes to the start of the pressed line, so the cursor and the line
    // handed to the menu agree.
    if (column < G) {
        move_cursor_to(e, s.map.line, 0);
        editor::_ctx_items_gutter(e, s.map.line);
        return;
    }
    Position p = cell_to_position(e, column - G, row);
    // A press inside the selection keeps it, so the menu can act on it. Elsewhere the selection
    // and the extra cursors are dropped and the cursor moves to the press.
    if (!in_visual_selection(e, p.line, p.byte)) {
        leave_visual(e);
        e->cursors.clear();
        move_cursor_to(e, p.line, p.byte);
    }
    // The menu takes 32-bit numbers; a larger line or byte stops at INT32_MAX instead of wrapping
    // to a negative one.
    editor::_ctx_items_text(e, int32_t(std::min<int64_t>(p.line, INT32_MAX)),
                            int32_t(std::min<int64_t>(p.byte, INT32_MAX)));
}

int32_t focused_group_count() {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || t->active_tab < 0 || t->active_tab >= t->tab_count) return 0;
    const panetree::Pane* leaf = t->tabs[size_t(t->active_tab)].focus;
    return leaf ? int32_t(leaf->count) : 0;
}

// The tab under a cell of the top row; -1 off the bar.
int64_t tab_bar_hit(int32_t x, int32_t y) {
    panetree::Pane_Tree* t = panetree::state;
    // The bar takes clicks only with two or more tabs; otherwise row 0 belongs to the panes.
    if (!t || y != 0 || t->tab_count < 2 || screen.width <= 0) return -1;
    // The tabs share the width evenly. With 3 tabs on 80 columns, column 26 gives 78 / 80 = 0 and
    // column 27 gives 81 / 80 = 1.
    int64_t tab = int64_t(x) * t->tab_count / screen.width;
    return tab >= 0 && tab < t->tab_count ? tab : -1;
}

void switch_tab(int64_t tab) {
    panetree::Pane_Tree* t = panetree::state;
    if (tab < 0 || tab == t->active_tab) return;
    t->active_tab = tab;
    // The cached layout still describes the panes of the tab just left, so it has to go. Choosing
    // the tab that is already active returns before this.
    panetree::_drop_layout();
}

void select_in_strip(const Strip_Hit& hit) {
    panetree::Pane_Tree* t = panetree::state;
    // Needs a hit whose ok is set, since the tree and hit.leaf are used unchecked.
    panetree::Tab& tab = t->tabs[size_t(t->active_tab)];
    bool changed = hit.leaf->active != hit.index;
    hit.leaf->active = hit.index;
    tab.focus = hit.leaf;
    t->focused_float = -1;
    // Moving the focus alone keeps the layout valid; only showing another editor in the leaf makes
    // it stale.
    if (changed) panetree::_drop_layout();
}

void right_press(const Event& ev) {
    // An open list uses up the press: it closes and no menu opens, wherever the press fell.
    if (float_::state.open) {
        float_::close();
        return;
    }
    int64_t tab = tab_bar_hit(ev.x, ev.y);
    if (tab >= 0) {
        // The switch comes first, so that focused_editor below answers for the tab that was
        // pressed.
        switch_tab(tab);
        editor::_ctx_items_tabs(panetree::focused_editor(), ev.x, ev.y,
                                int32_t(panetree::state->tab_count), focused_group_count(), false);
        return;
    }
    // Floats cover the tiled panes, so they are asked before the strips.
    if (editor::Editor* fe = float_editor_at(ev.x, ev.y)) {
        pane_context_menu(fe, ev.x, ev.y);
        return;
    }
    Strip_Hit strip = tab_strip_hit(ev.x, ev.y);
    if (strip.ok) {
        select_in_strip(strip);
        editor::_ctx_items_tabs(panetree::focused_editor(), ev.x, ev.y,
                                int32_t(panetree::state->tab_count), int32_t(strip.leaf->count),
                                true);
        return;
    }
    // editor_at also records the rectangle it hit, and pane_context_menu then counts its rows from
    // that one.
    pane_context_menu(editor_at(ev.x, ev.y), ev.x, ev.y);
}

void run_action(editor::Editor* e, editor::Action a) {
    // The pane action handler goes first and returns what is left to do; the host sees the action
    // only if that is not None.
    a = host::apply_pane_action(a);
    if (host_hooks.on_action && a != editor::Action::None) host_hooks.on_action(e, a);
}

void accept_clicked_row(int32_t clicks) {
    float_::State& f = float_::state;
    editor::Editor* focused = panetree::focused_editor();
    switch (f.kind) {
    case float_::Kind::CommandPalette: {
        // A row's command may replace every pane, the one it ran in too.
        panetree::Open_Note ran_in(focused);
        editor::Action a = editor::accept_palette_selection(focused);
        if (!ran_in.closed()) run_action(focused, a);
        return;
    }
    case float_::Kind::ContextMenu: {
        // The menu belongs to the editor it was opened for. That one may have closed since, and
        // then the focused editor stands in.
        editor::Editor* owner = panetree::editor_is_open(f.owner) ? f.owner : focused;
        panetree::Open_Note ran_in(owner);
        editor::Action a = editor::accept_context_menu(owner);
        if (!ran_in.closed()) run_action(owner, a);
        if (host_hooks.clipboard_set) host_hooks.clipboard_set();
        return;
    }
    case float_::Kind::CmdlinePicker: {
        if (!focused) return;
        // The command may change the text, so it runs between the begin and the end of one edit.
        // If it closed the editor, the return below skips both the end of the edit and the action,
        // which would otherwise touch a pane that is gone.
        buffer::Rope_Tag before = editor::editor_begin_edit(focused);
        panetree::Open_Note ran_in(focused);
        editor::Action a = editor::cmdline_submit(focused, false);
        if (ran_in.closed()) return;
        editor::editor_end_edit(focused, before);
        run_action(focused, a);
        return;
    }
    case float_::Kind::DebugTip:
        // A click selects; a double click opens the row's children.
        if (clicks >= 2 && debug::tip_toggle_expand(1) && host_hooks.debug_flush)
            host_hooks.debug_flush();
        return;
    default:
        if (focused) editor::accept_completion(focused);
        return;
    }
}

// The list overlay under a left press; true when the press ends there.
bool overlay_press(const Event& ev, int32_t clicks) {
    float_::State& f = float_::state;
    if (!f.open || !overlay.visible) return false;
    // The documentation panel swallows the press: nothing is selected and the list stays open.
    if (doc_panel.w > 0 && contains(ev.x, ev.y, doc_panel.x, doc_panel.y, doc_panel.w, doc_panel.h))
        return true;
    // A press outside closes the list and returns false, so the same press still reaches whatever
    // lies under it.
    if (!contains(ev.x, ev.y, overlay.x, overlay.y, overlay.w, overlay.h)) {
        float_::close();
        return false;
    }
    // These kinds offer nothing to choose, so a press on them just closes them.
    if (f.kind == float_::Kind::Hover || f.kind == float_::Kind::SignatureHelp) {
        float_::close();
        return true;
    }
    // A press inside the overlay but above or below its rows ends here without choosing.
    if (ev.y < overlay.first_row || ev.y >= overlay.first_row + overlay.rows) return true;
    int32_t count = int32_t(f.visible.size());
    // With first_row 5 and scroll 10, a press at y = 7 gives 7 - 5 + 10 = 12, cut to the last
    // entry when there are fewer. An empty list is split off because std::clamp is undefined when
    // its upper bound, here -1, is below the lower.
    int32_t index =
        count == 0 ? -1 : std::clamp(ev.y - overlay.first_row + overlay.scroll, 0, count - 1);
    // Must precede the accept, which gets no index and works on the current selection.
    float_::select(index);
    f.version++;
    accept_clicked_row(clicks);
    return true;
}

void debugger_flush_and_refresh() {
    if (host_hooks.debug_flush) host_hooks.debug_flush();
    debug::refresh_panes();
}

// A press on the [debug] pane: the zone under it acts. The toolbar's buttons leave the focus.
bool debug_pane_press(editor::Editor* e, int64_t column, int64_t line, int32_t clicks) {
    using Z = debug::Hit_Zone;
    Z zone = debug::pane_hit_test(e, column, line, clicks);
    bool flutter = run_cfg::run_type() != run_cfg::Run_Type::Native;
    editor::Action button = editor::Action::None;
    switch (zone) {
    // The press goes on as an ordinary text click.
    case Z::None: return false;
    case Z::Btn_Continue: button = editor::Action::DbgContinue; break;
    case Z::Btn_Step_Over: button = editor::Action::DbgStepOver; break;
    case Z::Btn_Step_In: button = editor::Action::DbgStepIn; break;
    case Z::Btn_Step_Out: button = editor::Action::DbgStepOut; break;
    case Z::Btn_Restart:
        button = flutter ? editor::Action::FlutterHotRestart : editor::Action::DbgRestart;
        break;
    case Z::Btn_Stop:
        button = flutter ? editor::Action::FlutterStop : editor::Action::DbgStop;
        break;
    default:
        // The zones that are not buttons belong to a row, so the pane takes the focus and the
        // cursor goes to that row before the zone's own action runs.
        focus_pane(e);
        leave_visual(e);
        move_cursor_to(e, line, 0);
        break;
    }
    // A button counts as handled even without a host hook, so the press never falls through to the
    // text click.
    if (button != editor::Action::None) {
        if (host_hooks.on_action) host_hooks.on_action(e, button);
        return true;
    }
    if (zone == Z::Expander) {
        debug::pane_toggle_expand(e, line);
        debugger_flush_and_refresh();
    } else if (zone == Z::Activate) {
        debug::pane_activate_row(e, line);
        debugger_flush_and_refresh();
    } else if (zone == Z::Value) {
        debug::open_value_view(e, line);
    }
    return true;
}

// Alt+click on a breakpoint's sign: the breakpoint is switched on or off, not removed.
void toggle_breakpoint_at_row(editor::Editor* e, int32_t row) {
    Row_Map m = row_to_line(e, row);
    focus_pane(e);
    // Backs the canonical path for the length of this call. It is declared before canon because it
    // must outlive it.
    std::pmr::monotonic_buffer_resource mem(app_memory::pool_resource());
    std::string_view path = editor::editor_path(e);
    std::pmr::string canon(&mem);
    if (host_hooks.canon_path)
        canon = host_hooks.canon_path(path, &mem);
    else
        canon.assign(path);
    // A path that came out empty and a line without a breakpoint end in the same message.
    if (canon.empty() || !debug::toggle_breakpoint_enabled(canon, m.line))
        editor::status_focused("dbg: no breakpoint on this line");
    debugger_flush_and_refresh();
}

// The pane click: breakpoint signs, the file tree, gutter toggles; false when it goes on to the
// text click.
bool pane_press(editor::Editor* e, const Event& ev, int32_t clicks) {
    const panetree::Pane_Rect* r = first_rect_of(e);
    if (!r || !usable(e)) return false;
    int32_t row = ev.y - r->y, column = ev.x - r->x;
    if (row < 0) return false;
    // Asked before the tree and the other gutter columns, and only over the sign columns.
    // Alt+click in the text goes on to text_press, which adds a cursor there.
    if ((ev.mods & mod_alt) && row < r->h - 1) {
        int32_t signs = gutter_sign_width(e, paint_context());
        if (signs > 0 && column < signs) {
            toggle_breakpoint_at_row(e, row);
            return true;
        }
    }
    // Returning false sends a press on the status row to text_press, which focuses the pane and
    // may arm a pane drag.
    if (row >= r->h - 1) return false;
    if (e->picker == editor::PickerKind::FileTree) {
        tree_click(e, column, row, r->w, clicks);
        return true;
    }
    Shown s = shown_view_row(e, row);
    if (!s.found) return false;
    int32_t G = gutter_of(e);
    // Only the text columns act here, and the column handed on is counted from the start of the
    // text, with the horizontal scroll added.
    if (e == debug::pane_editor && s.map.result < 0 && column >= G)
        return debug_pane_press(e, column - G + horizontal_scroll(e), s.map.line, clicks);
    bool acted = false;
    // With G = 6, column 4 toggles a fold and column 5 goes to the diff marks. The fold column
    // needs line numbers and a real text row, while a diff click takes virtual rows too and passes
    // their index.
    if (column == G - 2 && e->line_numbers != 0 && s.map.result < 0)
        acted = editor::fold_toggle_at_line(e, s.map.line);
    else if (column == G - 1 && G > 0)
        acted = editor::editor_diff_gutter_click(e, s.map.line, s.map.result);
    // A gutter click that did nothing leaves the focus to text_press, which treats it as a press
    // on column 0.
    if (acted) focus_pane(e);
    return acted;
}

void text_press(const Event& ev, int32_t clicks) {
    Text_Cell c = text_cell_at(ev.x, ev.y);
    if (!c.ok) {
        if (editor::Editor* under = editor_at(ev.x, ev.y)) {
            focus_pane(under);
            // Floats are moved by their border, so only tiled panes arm a pane drag. The pressed
            // cell is kept because the drag later starts from it.
            if (!is_float_editor(under)) pane_drag_armed = {true, ev.x, ev.y};
        }
        return;
    }
    editor::Editor* e = c.editor;
    if (!usable(e)) return;
    focus_pane(e);
    if (ev.mods & mod_ctrl) {
        leave_visual(e);
        // The definition request is given only the editor, so the cursor has to be on the clicked
        // word before it is made.
        click_move_cursor(e, c.column, c.row);
        editor::Action a = editor::goto_definition_request(e);
        if (host_hooks.on_action && a != editor::Action::None) host_hooks.on_action(e, a);
        return;
    }
    if (ev.mods & mod_alt) {
        leave_visual(e);
        Position p = cell_to_position(e, c.column, c.row);
        editor::editor_add_cursor_at(e, p.line, p.byte);
        return;
    }
    leave_visual(e);
    e->cursors.clear();
    click_move_cursor(e, c.column, c.row);
    if (clicks == 1) {
        // A single click only arms the selection; select_motion changes the mode once the pointer
        // leaves this cell.
        select_drag = {true, e, c.column, c.row, false};
    } else if (clicks == 2) {
        editor::editor_select_word(e);
    } else if (e->mode == Mode::Normal) {
        // On the third press leave_visual above has already ended the word selection of the
        // second. In a mode other than Normal, insert mode for one, the third click only moves the
        // cursor.
        e->mode = Mode::Visual_Line;
        e->visual_anchor_line = e->cursor->line;
        e->visual_anchor_col = 0;
    }
}

void left_press(const Event& ev, int32_t clicks) {
    if (overlay_press(ev, clicks)) return;
    int64_t tab = tab_bar_hit(ev.x, ev.y);
    if (tab >= 0) {
        switch_tab(tab);
        return;
    }
    // Border cells lie inside the float's own rectangle, so they must be asked about before its
    // contents.
    if (float_border_press(ev.x, ev.y)) return;
    if (editor::Editor* fe = float_editor_at(ev.x, ev.y)) {
        if (!pane_press(fe, ev, clicks)) text_press(ev, clicks);
        return;
    }
    Strip_Hit strip = tab_strip_hit(ev.x, ev.y);
    if (strip.ok) {
        select_in_strip(strip);
        return;
    }
    if (const panetree::Divider* d = divider_at(ev.x, ev.y)) {
        // The divider is copied, so the motions that follow do not depend on the pointer staying
        // on it.
        divider_drag = {true, *d};
        return;
    }
    if (!pane_press(editor_at(ev.x, ev.y), ev, clicks)) text_press(ev, clicks);
}

int32_t count_click(const Event& ev, int64_t now_ms) {
    Click_Tracking& c = click_tracking;
    bool again = ev.button == c.last_button && now_ms - c.last_click_ms < double_click_ms &&
                 ev.x == c.last_x && ev.y == c.last_y;
    // The count runs 1, 2, 3 and starts again: a fourth quick press gives 3 % 3 + 1 = 1. Another
    // button, another cell or too long a pause also starts it at 1.
    c.click_count = again ? (c.click_count % 3) + 1 : 1;
    c.last_x = ev.x;
    c.last_y = ev.y;
    c.last_button = ev.button;
    c.last_click_ms = now_ms;
    return c.click_count;
}

void release(const Event& ev) {
    // Drags belong to the left button; releasing another one must not end them.
    if (ev.button != 0) return;
    if (float_drag.active) {
        float_drag = {};
        return;
    }
    if (panetree::drag.active) {
        // Drops the pane where the drag has led it. The armed flag is cleared too, or the next
        // motion with the button down could start a new drag.
        panetree::move_pane();
        pane_drag_armed.armed = false;
        return;
    }
    pane_drag_armed.armed = false;
    if (divider_drag.active) {
        divider_drag.active = false;
    } else if (select_drag.started && host_hooks.clipboard_set) {
        // Only a drag that really selected something reaches the clipboard hook; after a plain
        // click started is still false.
        host_hooks.clipboard_set();
    }
    select_drag = {};
}

void divider_motion(int32_t x, int32_t y) {
    const panetree::Divider& d = divider_drag.divider;
    double num = d.vertical ? x - d.area_x : y - d.area_y;
    double den = d.vertical ? d.area_w - 1 : d.area_h - 1;
    // In an area that starts at 0 and is 81 wide, x = 20 gives 20 / 80 = 0.25. An area of one cell
    // would divide by zero and takes 0.5 instead. The clamp leaves both sides at least a tenth.
    double ratio = den < 1 ? 0.5 : num / den;
    ratio = std::clamp(ratio, 0.1, 0.9);
    panetree::Pane_Tree* t = panetree::state;
    // The index dates from the press and the tree may have changed since, so it is checked against
    // the current count.
    if (t && d.split_index >= 0 && d.split_index < t->split_count) {
        if (panetree::Pane* node = t->split_nodes[size_t(d.split_index)]) node->ratio = ratio;
    }
}

// Returns false when the motion changed nothing.
bool select_motion(int32_t x, int32_t y) {
    editor::Editor* e = select_drag.editor;
    if (!select_drag.armed || !panetree::editor_is_open(e) || !usable(e)) return false;
    const panetree::Pane_Rect* r = first_rect_of(e);
    if (!r) return false;
    int32_t column = std::max(0, x - r->x - gutter_of(e));
    int32_t row = y - r->y;
    // Dragging above the pane scrolls up one row per motion event and selects in row 0. At or
    // below the status row it scrolls down and selects in the last text row, which is 18 when h =
    // 20.
    if (row < 0) {
        scroll_rows(e, -1);
        row = 0;
    } else if (row >= r->h - 1) {
        scroll_rows(e, 1);
        row = std::max(0, r->h - 2);
    }
    if (!select_drag.started) {
        // Movement within the pressed cell does not start a selection.
        if (column == select_drag.anchor_col && row == select_drag.anchor_row) return false;
        if (e->mode == Mode::Normal) {
            e->mode = Mode::Visual;
            // The cursor still stands where text_press put it, so it marks the fixed end of the
            // selection. This has to happen before click_move_cursor below moves the other end.
            e->visual_anchor_line = e->cursor->line;
            e->visual_anchor_col = e->cursor->col;
        }
        select_drag.started = true;
    }
    click_move_cursor(e, column, row);
    return true;
}

// The word of a text pane under the pointer, where a Ctrl+click would go to its definition;
// nothing over the gutter, the status row, a deleted line of the inline diff, a blank past the
// row's text or below the last row.
editor::Hovered_Link link_under(int32_t x, int32_t y) {
    const panetree::Pane_Rect* r = topmost_rect_at(x, y);
    if (!r || !usable(r->editor) || r->editor->picker == editor::PickerKind::FileTree) return {};
    editor::Editor* e = r->editor;
    int32_t row = y - r->y, column = x - r->x - gutter_of(e);
    if (row < 0 || row >= r->h - 1 || column < 0) return {};
    Shown s = shown_view_row(e, row);
    // Below the end of the text shown_view_row gives the last row again; the index test keeps the
    // blank area from linking to it.
    if (!s.found || s.index != row || s.map.result >= 0) return {};
    int64_t byte = byte_at_column(s.segment, column + horizontal_scroll(e));
    if (byte >= int64_t(s.segment.size())) return {};
    int64_t line_start = buffer::rope_line_start(e->rope, s.map.line);
    // Word bounds are offsets into the whole text. With the line at 1000, a segment start of 80
    // and byte 5 the question is about 1085; a word from 1083 to 1088 becomes bytes 83 to 88 of
    // the line.
    editor::Word_Bounds w = editor::_word_bounds(e, line_start + s.map.segment_start + byte);
    if (!w.found) return {};
    return {e, s.map.line, w.start - line_start, w.end - line_start};
}

// Motion without a button and with Ctrl held names the link under the pointer; any other motion
// clears it. True when it changed.
bool link_motion(const Event& ev) {
    editor::Hovered_Link next;
    // next stays empty unless both conditions hold, so the first motion after Ctrl is let go
    // clears the old link.
    if ((ev.mods & mod_ctrl) && ev.button == 3) next = link_under(ev.x, ev.y);
    if (next == editor::hovered_link) return false;
    editor::hovered_link = next;
    return true;
}

bool pointer_motion(const Event& ev) {
    // A drag in progress owns the motion, whatever lies under the pointer.
    if (float_drag.active) {
        float_drag_motion(ev.x, ev.y);
        return true;
    }
    if (divider_drag.active) {
        divider_motion(ev.x, ev.y);
        return true;
    }
    if (pane_drag_armed.armed && !panetree::drag.active && ev.left_drag) {
        // Shaking within the pressed cell is not yet a drag.
        if (ev.x == pane_drag_armed.press_x && ev.y == pane_drag_armed.press_y) return false;
        // The drag picks up the pane under the pressed cell, wherever the pointer is now.
        if (!panetree::drag_begin(pane_drag_armed.press_x, pane_drag_armed.press_y)) {
            pane_drag_armed.armed = false;
            return false;
        }
    }
    if (panetree::drag.active) {
        // When drag_begin has just made the drag active, the same event already moves it.
        panetree::drag_update(ev.x, ev.y);
        return true;
    }
    if (ev.left_drag) return select_motion(ev.x, ev.y);
    if (ev.button == 3) {
        const panetree::Pane_Rect* r = topmost_rect_at(ev.x, ev.y);
        // The height leaves out the status row. Over an editor other than the file tree,
        // tree_hover clears the hovered row.
        if (r && r->editor) return tree_hover(r->editor, ev.x - r->x, ev.y - r->y, r->w, r->h - 1);
        if (filetree::hover_row != -1) {
            filetree::hover_row = -1;
            return true;
        }
    }
    return false;
}

bool motion(const Event& ev) {
    // Evaluated on its own line, and pointer_motion comes first below, so that neither is skipped
    // by short-circuiting when the other reports a change.
    bool link = link_motion(ev);
    return pointer_motion(ev) || link;
}

void wheel(const Event& ev) {
    float_::State& f = float_::state;
    if (f.open && overlay.visible) {
        if (ev.wheel_dy != 0 && doc_panel.w > 0 &&
            contains(ev.x, ev.y, doc_panel.x, doc_panel.y, doc_panel.w, doc_panel.h)) {
            int64_t item = f.selected >= 0 && f.selected < int32_t(f.visible.size())
                               ? f.visible[size_t(f.selected)]
                               : -1;
            int32_t before = f.doc_scroll;
            // The scroll offset belongs to one entry; when the selection has moved to another, its
            // text starts at the top.
            if (item != f.doc_item) {
                f.doc_scroll = 0;
                f.doc_item = item;
            }
            int32_t next = std::max(0, f.doc_scroll + 3 * ev.wheel_dy);
            // A negative doc_max sets no upper limit.
            if (f.doc_max >= 0) next = std::min(next, f.doc_max);
            f.doc_scroll = next;
            // Compared with the offset from before the reset, so that change counts as well.
            if (f.doc_scroll != before) f.version++;
            return;
        }
        if (ev.wheel_dy != 0 && contains(ev.x, ev.y, overlay.x, overlay.y, overlay.w, overlay.h)) {
            // Over a hover or signature box the wheel moves no selection, but the event still ends
            // here and the pane beneath does not scroll.
            if (f.kind != float_::Kind::Hover && f.kind != float_::Kind::SignatureHelp)
                float_::move_selection(ev.wheel_dy);
            if (f.visible.empty()) f.selected = -1;
            return;
        }
    }
    // The wheel scrolls the pane under the pointer and leaves the focus alone.
    const panetree::Pane_Rect* r = topmost_rect_at(ev.x, ev.y);
    if (!r || !usable(r->editor)) return;
    editor::Editor* e = r->editor;
    if (ev.wheel_dy != 0) scroll_rows(e, 3 * int64_t(ev.wheel_dy));
    // Four columns a step, stopped at the left edge; no right limit is applied here.
    if (ev.wheel_dx != 0) e->hscroll = std::max(0.0, e->hscroll + 4.0 * ev.wheel_dx);
}

} // namespace

void mouse_reset() {
    click_tracking = {};
    select_drag = {};
    divider_drag = {};
    pane_drag_armed = {};
    float_drag = {};
}

editor::Editor* editor_at(int32_t x, int32_t y) {
    const panetree::Pane_Rect* r = topmost_rect_at(x, y);
    return r ? r->editor : nullptr;
}

Text_Cell text_cell_at(int32_t x, int32_t y) {
    const panetree::Pane_Rect* r = topmost_rect_at(x, y);
    if (!r) return {};
    int32_t row = y - r->y;
    // The status row still names its editor but with ok false, which text_press uses to focus the
    // pane without moving the cursor.
    if (row >= r->h - 1) return {r->editor, 0, 0, false};
    // A press in the gutter counts as column 0 of the text.
    int32_t column = std::max(0, x - r->x - (r->editor ? gutter_of(r->editor) : 0));
    return {r->editor, column, row, true};
}

const panetree::Divider* divider_at(int32_t x, int32_t y) {
    for (int64_t i = 0; i < frame_divider_count; ++i) {
        const panetree::Divider& d = frame_dividers[size_t(i)];
        // A divider of zero width or height still gets one cell for the mouse to grab.
        if (contains(x, y, d.x, d.y, std::max(1, d.w), std::max(1, d.h))) return &d;
    }
    return nullptr;
}

Strip_Hit tab_strip_hit(int32_t x, int32_t y) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t) return {};
    // Only the tiled panes are walked; the walk stops where the floats begin.
    for (int64_t i = 0; i < t->rect_count && i < t->first_float_rect; ++i) {
        const panetree::Pane_Rect& r = t->rects[size_t(i)];
        int32_t strip = r.tab_strip_rows;
        // The strip lies above the rectangle: with r.y = 5 and one strip row the test covers rows
        // from 4 on.
        if (!contains(x, y, r.x, r.y - strip, r.w, r.h + strip)) continue;
        panetree::Pane* leaf = t->rect_leaves[size_t(i)];
        // A cell in the pane proper, or over a leaf with fewer than two entries, settles the
        // search: no strip was hit.
        if (strip <= 0 || y >= r.y || !leaf || leaf->count < 2) return {};
        int32_t tab_w = r.w / int32_t(leaf->count);
        if (tab_w < 1) return {};
        // Widths are rounded down and the last entry takes the rest. 80 columns and 3 entries give
        // 26 each, and column 79 gives 79 / 26 = 3, cut to 2.
        int32_t index = std::min(int32_t(leaf->count) - 1, (x - r.x) / tab_w);
        return {leaf, index, true};
    }
    return {};
}

void tree_click(editor::Editor* e, int32_t column, int32_t row, int32_t width, int32_t clicks) {
    if (!e || e != filetree::tree_editor) return;
    filetree::Hit hit = filetree::hit_test(filetree::terminal_metrics(), float(column), float(row),
                                           float(width), clicks);
    // The header's refresh, collapse and up buttons act without taking the focus.
    if (hit.zone >= filetree::Hit_Zone::Select && hit.zone <= filetree::Hit_Zone::Btn_New_Dir)
        focus_pane(e);
    // The focus test above compares zones by rank, so a new zone placed between Select and
    // Btn_New_Dir takes the focus too.
    filetree::activate_zone(hit.line, hit.zone);
}

bool tree_hover(editor::Editor* e, int32_t column, int32_t row, int32_t width, int32_t height) {
    int64_t hovered = -1;
    if (e && e == filetree::tree_editor && row >= 0 && row < height) {
        filetree::Hit hit = filetree::hit_test(filetree::terminal_metrics(), float(column),
                                               float(row), float(width), 1);
        int64_t last = std::max<int64_t>(int64_t(filetree::rows.size()), 1);
        if (hit.line >= 0 && hit.line <= last) hovered = hit.line;
    }
    // Movement within one row reports no change and so asks for no new frame.
    if (filetree::hover_row == hovered) return false;
    filetree::hover_row = hovered;
    return true;
}

// n counts from 0, so n = 0 gives the starting row itself.
Row_Map walk_rows(editor::Editor* e, int64_t line, int64_t sub, int64_t virtual_offset, int64_t n) {
    return shown_row(e, line, sub, virtual_offset, n).map;
}

Row_Map row_to_line(editor::Editor* e, int32_t row) {
    return shown_view_row(e, row).map;
}

Position cell_to_position(editor::Editor* e, int32_t column, int32_t row) {
    Shown s = shown_view_row(e, row);
    if (!s.found) return {};
    int32_t col = std::max(0, column) + horizontal_scroll(e);
    // A wrapped row begins in the middle of its line: segment start 80 and byte 5 give byte 85.
    return {s.map.line, s.map.segment_start + byte_at_column(s.segment, col)};
}

void set_cursor_at_cell(editor::Editor* e, int32_t display_column, int32_t row) {
    Shown s = shown_view_row(e, row);
    // Here the column counts from the start of the segment, so the caller must already have added
    // the horizontal scroll. A virtual row leaves the cursor where it is.
    if (!s.found || s.map.result >= 0) return;
    int64_t byte = byte_at_column(s.segment, std::max(0, display_column));
    move_cursor_to(e, s.map.line, s.map.segment_start + byte);
}

void click_move_cursor(editor::Editor* e, int32_t column, int32_t row) {
    if (!usable(e)) return;
    Shown s = shown_view_row(e, row);
    if (!s.found) return;
    int32_t col = std::max(0, column) + horizontal_scroll(e);
    int64_t byte = byte_at_column(s.segment, col);
    // The column is turned into a byte and back into a width, so set_cursor_at_cell gets the
    // column at which that byte begins, with the scroll already included.
    set_cursor_at_cell(e, display_width(s.segment, byte), row);
}

void scroll_rows(editor::Editor* e, int64_t n) {
    if (!usable(e) || n == 0) return;
    buffer::Cursor* c = e->cursor;
    // With wrapping or virtual rows one line can fill several screen rows, so the scroll counts
    // rows. Otherwise a line is one row, and stepping by lines past the folds is enough.
    if (c->wrap_width > 0 || buffer::cursor_has_vrows(c)) {
        buffer::cursor_scroll_rows(c, e->rope, n);
    } else {
        int64_t lines = buffer::rope_line_count(e->rope);
        c->top = buffer::folds_step_line(&e->folds, c->top, n, lines);
        // The inner max keeps the upper bound from falling below zero when there are no lines.
        c->top = std::clamp<int64_t>(c->top, 0, std::max<int64_t>(0, lines - 1));
    }
    buffer::cursor_clamp_scroll(c, e->rope);
}

bool float_border_press(int32_t x, int32_t y) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || t->float_area.w <= 0 || t->float_area.h <= 0) return false;
    const panetree::Pane_Rect* hit = nullptr;
    for (int64_t i = t->rect_count - 1; i >= t->first_float_rect && i >= 0; --i) {
        if (contains(t->rects[size_t(i)], x, y)) {
            hit = &t->rects[size_t(i)];
            break;
        }
    }
    if (!hit) return false;
    int32_t fx0 = hit->x, fy0 = hit->y, w = hit->w, h = hit->h;
    int32_t fx1 = fx0 + w - 1, fy1 = fy0 + h - 1;
    // The bottom row is a handle for moving only when the panes have a status row. The tests below
    // can replace this with a corner or a side.
    Float_Grab zone = y == fy1 && t->status_rows > 0 ? Float_Grab::Move : Float_Grab::None;
    // A float smaller than this in either direction has no edges to resize by and can only be
    // moved.
    int32_t min_side = panetree::cell_grab_units ? 4 : 20;
    if (w >= min_side && h >= min_side) {
        // Corners are tried before sides, since a corner cell lies on two of them. A bottom cell
        // that is no corner matches nothing here and keeps the value set above.
        bool left = x == fx0, right = x == fx1, top = y == fy0, bottom = y == fy1;
        if (top && left)
            zone = Float_Grab::Top_Left;
        else if (top && right)
            zone = Float_Grab::Top_Right;
        else if (bottom && left)
            zone = Float_Grab::Bottom_Left;
        else if (bottom && right)
            zone = Float_Grab::Bottom_Right;
        else if (left)
            zone = Float_Grab::Left;
        else if (right)
            zone = Float_Grab::Right;
        else if (top)
            zone = Float_Grab::Top;
    }
    // No handle was hit, so left_press goes on to the float's contents.
    if (zone == Float_Grab::None || !hit->editor) return false;
    for (int64_t s = 0; s < t->float_count && s < panetree::max_floats; ++s) {
        if (t->floats[size_t(s)].editor != hit->editor) continue;
        // Keeps the rectangle and the pointer as they were at the press; motion works from these,
        // so rounding does not add up from event to event.
        float_drag = {true, hit->editor, zone, fx0, fy0, w, h, x, y, false};
        // The drag names the float by its editor, not by this index, so raising it may reorder the
        // floats.
        panetree::_raise_float(s);
        return true;
    }
    return false;
}

void float_drag_motion(int32_t x, int32_t y) {
    panetree::Pane_Tree* t = panetree::state;
    panetree::Float_Pane* f = nullptr;
    if (t && panetree::editor_is_open(float_drag.editor)) {
        for (int64_t s = 0; s < t->float_count && s < panetree::max_floats; ++s)
            if (t->floats[size_t(s)].editor == float_drag.editor) f = &t->floats[size_t(s)];
    }
    // The float may have been closed or hidden during the drag, which then ends.
    if (!f || f->hidden) {
        float_drag = {};
        return;
    }
    int32_t dx = x - float_drag.press_x, dy = y - float_drag.press_y;
    int32_t slack = panetree::cell_drag_units ? 1 : 3;
    // Small movements are ignored, so a click does not shift the float. Once moved is set the test
    // is skipped, and the float can be dragged back to its exact start.
    if (!float_drag.moved) {
        if (std::abs(dx) < slack && std::abs(dy) < slack) return;
        float_drag.moved = true;
    }
    panetree::Cell_Rect a = t->float_area;
    if (a.w <= 0 || a.h <= 0) return;
    // The smallest size is capped by the area, so that it can be met on a small screen.
    int32_t min_w = std::min(panetree::cell_width_units ? 20 : 160, a.w);
    int32_t min_h = std::min(panetree::cell_height_units ? 4 : 64, a.h);
    int32_t x0 = float_drag.start_x, y0 = float_drag.start_y;
    int32_t w0 = float_drag.start_w, h0 = float_drag.start_h;
    int32_t nx = x0, ny = y0, nw = w0, nh = h0;
    // The branches compare numbers, so they depend on the order of the Float_Grab values. 1 moves;
    // 2, 6 and 8 pull the left edge, 3, 7 and 9 the right, 4, 6 and 7 the top, 8 and 9 the bottom.
    int32_t z = int32_t(float_drag.zone);
    if (z == 1) {
        // The size stays and the float stops at the area's edges: in an area from 0 to 100, a
        // float 30 wide starting at 10 and dragged by 80 stops at 70, not 90.
        nx = std::min(std::max(a.x, x0 + dx), a.x + a.w - w0);
        ny = std::min(std::max(a.y, y0 + dy), a.y + a.h - h0);
    }
    if (z == 2 || z == 6 || z == 8) {
        // The right edge stays in place. With x0 = 10, w0 = 40 and the area starting at 0, dx =
        // -15 asks for 55 but only 50 fit, so nx becomes 0.
        nw = std::min(std::max(w0 - dx, min_w), x0 + w0 - a.x);
        nx = x0 + w0 - nw;
    }
    if (z == 3 || z == 7 || z == 9) nw = std::min(std::max(w0 + dx, min_w), a.x + a.w - x0);
    if (z == 4 || z == 6 || z == 7) {
        // The same for the top edge, with the bottom held in place.
        nh = std::min(std::max(h0 - dy, min_h), y0 + h0 - a.y);
        ny = y0 + h0 - nh;
    }
    if (z == 8 || z == 9) nh = std::min(std::max(h0 + dy, min_h), a.y + a.h - y0);
    // The position and size are stored as fractions of the float area, not as cells.
    f->fx = double(nx - a.x) / a.w;
    f->fy = double(ny - a.y) / a.h;
    f->fw = double(nw) / a.w;
    f->fh = double(nh) / a.h;
    f->placed = true;
}

void mouse_event(const Event& ev, int64_t now_ms) {
    editor::User_Input_Scope input;
    bool changed = true;
    switch (ev.action) {
    case 0: {
        // Counted before the button is looked at, so a press of another button in between breaks a
        // double click.
        int32_t clicks = count_click(ev, now_ms);
        if (ev.button == 2)
            right_press(ev);
        else if (ev.button == 0)
            left_press(ev, clicks);
        // Runs after a press of any button, even one that nothing handled.
        if (host_hooks.after_key) host_hooks.after_key();
        break;
    }
    case 1: release(ev); break;
    case 2: changed = motion(ev); break;
    case 3: wheel(ev); break;
    default: changed = false; break;
    }
    // Presses, releases and wheel events mark the frame dirty regardless; a motion does so only
    // when it reports a change, and an unknown action does not.
    if (changed) dirty = true;
}

void route_mouse(const Event& ev) {
    // Nanoseconds become milliseconds. The clock is monotonic, so setting the system time cannot
    // upset the double-click interval.
    mouse_event(ev, platform::clock::monotonic_ns() / 1000000);
}

} // namespace tui
