/*
 * Shows debugger values in two places: a [value] pane with the full text of one variable, and a
 * tip that shows a value as a tree in a float. Opening the pane copies the chosen row's text and
 * records how to find that row again; _value_refresh uses the record to redraw it after the rows
 * have changed. The tip keeps its own row list: tip_reset puts in the root, tip_refresh_float
 * draws the rows, and tip_toggle_expand asks the session's client for children or folds them away.
 * All of it rests on globals and belongs to the UI thread.
 */
#include "core/debug/value_view.h"

#include <fmt/format.h>

#include <vector>

#include "core/buffer/cursor.h"
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/editor.h"
#include "core/editor/host_slots.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"

namespace debug {

editor::Editor* value_editor = nullptr;
// What the [value] pane follows: 0 nothing, 1 a watch, 2 a local, 4 a row below a watch. The value
// decides which list value_track_id is looked up in.
int32_t value_track_kind = 0;
uint32_t value_track_id = 0;
// The watch that owns the followed row; 0 unless the kind is 4.
uint32_t value_track_watch = 0;
// The editor the tip is attached to. While it is null, tip_refresh_float does nothing.
editor::Editor* tip_editor = nullptr;

namespace {

constexpr int32_t value_float_kind = 7;

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// The pointer leads into the list and is good only until the list changes. When nothing matches,
// index keeps its old value.
const Var_Row* row_by_id(const Row_List& list, uint32_t id, int64_t* index = nullptr) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) {
            if (index) *index = int64_t(i);
            return &list[i];
        }
    return nullptr;
}

Watch* watch_by_id(uint32_t id) {
    for (Watch& w : watches())
        if (w.id == id) return &w;
    return nullptr;
}

// The views point into the stored path, so they must not be used after the tracking is set or
// cleared.
std::vector<std::string_view> path_views() {
    std::vector<std::string_view> out;
    for (const std::pmr::string& s : value_track_path()) out.emplace_back(s);
    return out;
}

} // namespace

std::pmr::string& value_track_name() {
    // Made on the first call and never deleted, so no destructor runs at exit that would need the
    // pool.
    static auto* s = new std::pmr::string(pool());
    return *s;
}

std::pmr::vector<std::pmr::string>& value_track_path() {
    static auto* p = new std::pmr::vector<std::pmr::string>(pool());
    return *p;
}

std::pmr::string& tip_title() {
    static auto* s = new std::pmr::string(pool());
    return *s;
}

void _value_track_clear() {
    value_track_path().clear();
    value_track_name().clear();
    value_track_kind = 0;
    value_track_id = 0;
    value_track_watch = 0;
}

void _value_track_set(int32_t kind, uint32_t id, std::string_view name, uint32_t watch_id,
                      std::span<const std::string_view> path) {
    // Clearing comes first, so name and path must not be views of the tracked strings themselves.
    _value_track_clear();
    value_track_name().assign(name);
    value_track_kind = kind;
    value_track_id = id;
    value_track_watch = watch_id;
    for (std::string_view p : path) value_track_path().emplace_back(p);
}

// The byte count is the length of the value's text, not the size of the variable: n, 42 and int
// give "n : int  (2 bytes)", an empty line and 42.
void _render_value(std::string_view name, std::string_view value, std::string_view type, bool found,
                   bool reset_cursor) {
    editor::Editor* e = value_editor;
    if (!e) return;
    std::string text;
    if (!found)
        text = fmt::format("{}\n\n(not in scope in the current frame)", name);
    else if (type.empty())
        text = fmt::format("{}  ({} bytes)\n\n{}", name, value.size(), value);
    else
        text = fmt::format("{} : {}  ({} bytes)\n\n{}", name, type, value.size(), value);
    _set_view_text(e, text, "[value]", editor::PickerKind::DbgValue, reset_cursor);
}

void _set_view_text(editor::Editor* e, std::string_view text, std::string_view name,
                    editor::PickerKind picker, bool reset_cursor) {
    // The position is read before the content is replaced, so that a refresh can put the cursor
    // and scroll back where the user had them.
    int64_t line = e->cursor ? e->cursor->line : 0;
    int64_t col = e->cursor ? e->cursor->col : 0;
    int64_t top = e->cursor ? e->cursor->top : 0;
    editor::editor_set_content(e, text, name);
    e->mode = editor::Mode::Results;
    e->picker = picker;
    if (e->cursor) {
        if (reset_cursor) {
            buffer::cursor_set(e->cursor, e->rope, 0, 0, true);
            e->cursor->top = 0;
        } else {
            buffer::cursor_set(e->cursor, e->rope, line, col, true);
            e->cursor->top = top;
        }
    }
    e->arena.rewind(0);
}

// Returns false when the line holds no value that can be shown. True means that the line was one,
// even if no pane could be opened.
bool open_value_view(const editor::Editor* e, int64_t line) {
    if (!e || e != pane_editor) return false;
    const std::pmr::vector<Pane_Row>& rows = pane_rows();
    if (line < 0 || line >= int64_t(rows.size())) return false;
    const Pane_Row r = rows[size_t(line)];
    std::pmr::monotonic_buffer_resource temp(1024, pool());
    std::string name, value, type;
    switch (r.kind) {
    case Pane_Row_Kind::Watch: {
        Watch* w = watch_by_id(r.row_id);
        if (!w) return false;
        // The texts are copied, so drawing below does not depend on the rows staying in place.
        name = w->expression, value = w->value, type = w->type;
        _value_track_set(1, w->id, name, 0, {});
        break;
    }
    case Pane_Row_Kind::Watch_Child: {
        const Var_Row* found = nullptr;
        uint32_t watch_id = 0;
        int64_t index = -1;
        for (Watch& w : watches())
            if (!found && (found = row_by_id(w.children, r.row_id, &index))) {
                watch_id = w.id;
                auto path = _node_path(w.children, index, 1, &temp);
                name = found->name, value = found->value, type = found->type;
                // The path lives in temp, which ends with this function; the tracking keeps its
                // own copy.
                _value_track_set(4, found->id, name, watch_id, path);
            }
        if (!found) return false;
        break;
    }
    case Pane_Row_Kind::Local: {
        int64_t index = -1;
        const Var_Row* v = row_by_id(locals(), r.row_id, &index);
        if (!v) return false;
        // The base depth is 0 for locals and 1 for rows below a watch. _value_refresh must pass
        // the same numbers to find the row again.
        auto path = _node_path(locals(), index, 0, &temp);
        name = v->name, value = v->value, type = v->type;
        _value_track_set(2, v->id, name, 0, path);
        break;
    }
    default: return false;
    }
    // A view that was closed is forgotten first, so the checks below never reuse an editor that is
    // gone.
    if (value_editor && !panetree::editor_is_open(value_editor)) value_editor = nullptr;
    editor::Editor* pane = panetree::open_float_pane(value_float_kind, true);
    if (!pane && !value_editor) return true;
    // With no new pane, a view that is still open is used again. After this block value_editor is
    // not null on either way.
    if (pane && pane != value_editor) {
        editor::editor_set_content(pane, "", "[value]");
        pane->mode = editor::Mode::Results;
        pane->picker = editor::PickerKind::DbgValue;
        pane->arena.rewind(0);
        value_editor = pane;
    }
    _render_value(name, value, type, true, true);
    panetree::focus_editor(value_editor);
    return true;
}

void _value_refresh() {
    if (!value_editor || value_track_kind == 0) return;
    std::vector<std::string_view> path = path_views();
    const Var_Row* found = nullptr;
    if (value_track_kind == 4) {
        // The id is tried first, in all watches. If the children were reloaded under new ids, the
        // path is tried, but only in the watch that owned the row.
        for (Watch& w : watches())
            if (!found) found = row_by_id(w.children, value_track_id);
        if (!found && value_track_watch != 0)
            if (Watch* w = watch_by_id(value_track_watch)) {
                int64_t i = _find_by_path(w->children, path, 1);
                if (i >= 0) found = &w->children[size_t(i)];
            }
    } else if (value_track_kind == 2) {
        found = row_by_id(locals(), value_track_id);
        if (!found) {
            int64_t i = _find_by_path(locals(), path, 0);
            if (i >= 0) found = &locals()[size_t(i)];
        }
    } else if (value_track_kind == 1) {
        // A watch is found by its id alone. If it was removed, found stays null and the pane says
        // that the value is not in scope.
        if (Watch* w = watch_by_id(value_track_id)) {
            _render_value(w->expression, w->value, w->type, true, false);
            return;
        }
    }
    if (found) {
        // Takes over the new id after a match by path, so the next refresh finds the row directly.
        value_track_id = found->id;
        _render_value(found->name, found->value, found->type, true, false);
    } else {
        // The tracked id and path are kept, so the value appears again once a later frame has the
        // row.
        _render_value(value_track_name(), "", "", false, false);
    }
}

void tip_reset(std::string_view title, std::string_view text, std::string_view type,
               int64_t var_ref) {
    Row_List& rows = tip_rows();
    // The old rows go before the arguments are copied, so title, text and type must not point into
    // the tip's own rows.
    _free_rows(rows);
    if (rows.capacity() == 0) rows.reserve(16);
    Var_Row root;
    root.name.assign(title);
    root.value.assign(text);
    root.type.assign(type);
    root.var_ref = var_ref;
    root.id = _new_row_id();
    rows.push_back(std::move(root));
}

void tip_refresh_float() {
    editor::Editor* owner = tip_editor;
    const Row_List& rows = tip_rows();
    if (!owner || rows.empty()) return;
    float_::State& f = float_::state;
    // Selection and scroll are saved before the float is opened again, since opening sets up its
    // state anew. They count only if the open float is the tip; another kind gives -1 and 0.
    int32_t selected = f.open && f.kind == float_::Kind::DebugTip ? f.selected : -1;
    int32_t scroll = f.open && f.kind == float_::Kind::DebugTip ? f.scroll : 0;
    std::pmr::monotonic_buffer_resource temp(4096, pool());
    std::vector<float_::Item> items;
    items.reserve(rows.size());
    for (const Var_Row& r : rows) {
        float_::Item item;
        // Values without children get blanks of their own, so their names line up with those that
        // carry a marker.
        std::string_view marker = r.var_ref < 1 ? "  "
                                  : r.expanded  ? "\xE2\x96\xBE "
                                                : "\xE2\x96\xB8 ";
        // Two spaces for each level: a row at depth 2 starts after four.
        item.label =
            fmt::format("{:{}}{}{}", "", size_t(2 * r.depth), marker, std::string_view(r.name));
        item.detail = _truncate_value(r.value, 36, &temp);
        item.documentation = r.type;
        items.push_back(std::move(item));
    }
    int64_t line = owner->cursor ? owner->cursor->line : 0;
    int64_t col = owner->cursor ? owner->cursor->col : 0;
    if (!float_::open(float_::Kind::DebugTip, owner, int32_t(line), int32_t(col), 0, items, 16, 0,
                      float_::Anchor::CursorCell, float_::FilterKind::Substring))
        return;
    int32_t count = int32_t(f.visible.size());
    // The old selection is restored only if it still exists. With row 5 selected and three rows
    // left, the choice made by open stands.
    if (selected >= 0 && selected < count)
        f.selected = selected;
    else if (count == 0)
        f.selected = -1;
    f.scroll = std::max(scroll, 0);
    owner->arena.rewind(0);
}

// A positive direction expands the selected row. Any other folds it, or moves to its parent when
// it is not expanded. False means that nothing was done.
bool tip_toggle_expand(int64_t direction) {
    Client* c = session;
    Row_List& rows = tip_rows();
    const float_::State& f = float_::state;
    if (!c || rows.empty() || !f.open || f.kind != float_::Kind::DebugTip) return false;
    if (f.selected < 0 || f.selected >= int32_t(f.visible.size())) return false;
    int64_t index = f.visible[size_t(f.selected)];
    if (index < 0 || index >= int64_t(rows.size())) return false;
    Var_Row& r = rows[size_t(index)];
    if (direction > 0) {
        // A row that is already waiting is refused, so repeated key presses do not send a second
        // request.
        if (c->state != State::Paused || !can_expand(c) || r.var_ref < 1 || r.expanded ||
            r.pending_expand)
            return false;
        r.pending_expand = true;
        // The row and its request share this fresh token, which ties the reply to the row rather
        // than to a position that may shift. The children are not drawn here, as they come with
        // the reply.
        r.token = _new_row_id();
        _request_variables(c, r.var_ref, r.token, Request_Kind::ExpandTip);
        return true;
    }
    if (r.expanded) {
        _tip_row_reset(size_t(index));
        tip_refresh_float();
        return true;
    }
    // Children follow their parent, so the nearest earlier row with a smaller depth is the parent.
    // With depths 0, 1, 2, 2 and the last row selected, row 2 is passed over and row 1 is chosen.
    // A root finds none.
    for (int64_t i = index - 1; i >= 0; --i)
        if (rows[size_t(i)].depth < r.depth) {
            float_::select(int32_t(i));
            float_::state.version++;
            return true;
        }
    return false;
}

void tip_close() {
    _free_rows(tip_rows());
    tip_editor = nullptr;
    // The rows are freed in any case, but a float of another kind belongs to someone else and
    // stays open.
    if (float_::state.open && float_::state.kind == float_::Kind::DebugTip) {
        float_::close();
        float_::state.version++;
    }
}

} // namespace debug
