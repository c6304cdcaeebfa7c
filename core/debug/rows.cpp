/*
 * Keeps the debugger's locals, watches and value-tip rows as flat lists and moves a client between
 * paused and running. Choosing a frame empties the locals, raises the stop generation and sends
 * new requests, either through a Dart VM backend's function slots or as JSON text given to
 * _request. Results enter the lists through set_locals, set_watch_result and apply_children. An
 * expansion is tied to its result by a token: the row must be marked pending with that token
 * before the request goes out, and a row removed in the meantime no longer matches.
 */
#include "core/debug/rows.h"

#include <fmt/format.h>

#include "core/debug/breakpoints.h"
#include "core/debug/session.h"

namespace debug {

namespace {

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// A NUL-terminated copy for a backend slot.
std::pmr::string c_copy(std::string_view text) {
    return std::pmr::string(text, pool());
}

// Rewrites the place-dependent fields of an incoming row, whatever depth or marks it arrived with.
// The new id keeps anything that still holds an older id from hitting this row. Name, value, type
// and references stay as they are.
void fresh_child(Var_Row& r, int64_t depth) {
    r.depth = depth;
    r.expanded = false;
    r.id = _new_row_id();
    r.pending_expand = false;
    r.token = 0;
}

bool is_dart(const Client* c) {
    return c->backend == Backend_Kind::Dart_Vm;
}

} // namespace

uint32_t next_row_id = 0;
void (*tip_refresh_hook)() = nullptr;

Row_List& locals() {
    // Allocated once and never deleted, so no destructor runs at program exit. The same holds for
    // the watches and the tip rows.
    static Row_List* rows = new Row_List(pool());
    return *rows;
}

// Adding or removing a watch may move the others in memory, so hold an id across such calls, not a
// reference or an index.
std::pmr::vector<Watch>& watches() {
    static std::pmr::vector<Watch>* list = [] {
        auto* l = new std::pmr::vector<Watch>(pool());
        l->reserve(4);
        return l;
    }();
    return *list;
}

Row_List& tip_rows() {
    static Row_List* rows = new Row_List(pool());
    return *rows;
}

uint32_t _new_row_id() {
    // 0xFFFFFFFF is followed by 1, not 0, because 0 stands for "none": set_watch_result,
    // apply_children and cancel_pending_expand ignore it.
    next_row_id = next_row_id == 0xFFFFFFFFu ? 1 : next_row_id + 1;
    return next_row_id;
}

void _free_str_val(Var_Row& row) {
    row.name.clear();
    // clear() alone would keep the buffer; shrink_to_fit asks for it to be given back.
    row.name.shrink_to_fit();
    row.value.clear();
    row.value.shrink_to_fit();
    row.type.clear();
    row.type.shrink_to_fit();
}

void _free_rows(Row_List& rows) {
    // The vector keeps its capacity, so the next set of rows can reuse it.
    rows.clear();
}

// Dropping the token together with the pending mark makes a late expansion reply for this watch
// find nothing.
void _free_watch_children(Watch& w) {
    w.expanded = false;
    w.pending_expand = false;
    w.token = 0;
    w.children.clear();
    w.children.shrink_to_fit();
}

// The new watch goes to the end, and duplicates of an expression are allowed since the id tells
// them apart. The client may be null; without a paused client the watch just waits, and
// select_frame evaluates it later.
int64_t add_watch(Client* c, std::string_view expression) {
    Watch w;
    w.expression.assign(expression);
    w.id = _new_row_id();
    watches().push_back(std::move(w));
    int64_t index = int64_t(watches().size()) - 1;
    if (c && c->state == State::Paused) _request_watch_evaluate(c, index);
    return index;
}

void watches_clear_all() {
    watches().clear();
}

void remove_watch(int64_t index) {
    std::pmr::vector<Watch>& ws = watches();
    if (index < 0 || index >= int64_t(ws.size())) return;
    ws.erase(ws.begin() + index);
}

// Sends the watch's id with the request, not its index, because removing an earlier watch shifts
// the indexes before the reply arrives.
void _request_watch_evaluate(Client* c, int64_t index) {
    std::pmr::vector<Watch>& ws = watches();
    if (!c || index < 0 || index >= int64_t(ws.size())) return;
    const Watch& w = ws[size_t(index)];
    if (is_dart(c) && c->procs.evaluate_watch) {
        // The temporary copy dies at the end of this statement, so the pointer is good only during
        // the call.
        c->procs.evaluate_watch(c->backend_data, w.id, c_copy(w.expression).c_str());
        return;
    }
    std::pmr::string a(pool());
    a += "{\"expression\":";
    _write_json_string(a, w.expression);
    // In a fmt format string a doubled brace prints one brace, so the closing pair here ends the
    // JSON object.
    a += fmt::format(",\"frameId\":{},\"context\":\"watch\"}}", c->selected_frame_id);
    _request(c, "evaluate", a, Request_Kind::EvaluateWatch, w.id);
}

int64_t watch_index(uint32_t id) {
    std::pmr::vector<Watch>& ws = watches();
    for (size_t i = 0; i < ws.size(); ++i)
        if (ws[i].id == id) return int64_t(i);
    return -1;
}

// Leaves the children alone; set_watch_result drops them beforehand because they belong to the
// previous value.
void _watch_set_ok(int64_t index, std::string_view value, std::string_view type, int64_t var_ref) {
    std::pmr::vector<Watch>& ws = watches();
    if (index < 0 || index >= int64_t(ws.size())) return;
    Watch& w = ws[size_t(index)];
    w.value.assign(value);
    w.type.assign(type);
    w.is_error = false;
    w.var_ref = var_ref;
}

// The message takes the place of the value, and is_error tells the two apart.
void _watch_set_error(int64_t index, std::string_view message) {
    std::pmr::vector<Watch>& ws = watches();
    if (index < 0 || index >= int64_t(ws.size())) return;
    Watch& w = ws[size_t(index)];
    w.value.assign(message);
    w.type.clear();
    w.is_error = true;
}

// The request carries the current stop generation, so a frame change or a later stop, which raise
// the number, makes it recognisable as old.
void _request_scopes(Client* c, int64_t frame_id) {
    _request(c, "scopes", fmt::format("{{\"frameId\":{}}}", frame_id), Request_Kind::Scopes,
             c->stop_generation);
}

// A Dart backend without an expand slot can't answer, so the pending mark is cleared at once;
// otherwise the row would wait for children that never come.
void _request_variables(Client* c, int64_t var_ref, uint32_t token, Request_Kind kind) {
    if (is_dart(c)) {
        if (c->procs.expand)
            c->procs.expand(c->backend_data, var_ref, token, kind);
        else
            cancel_pending_expand(token);
        return;
    }
    _request(c, "variables", fmt::format("{{\"variablesReference\":{}}}", var_ref), kind, token);
}

// Returns false and changes nothing unless the client is paused and the index is in range. The
// frame id must be stored before the watches are requested, because their requests read
// selected_frame_id.
bool select_frame(Client* c, int64_t index) {
    if (!c || c->state != State::Paused || index < 0 || index >= int64_t(c->frames.size()))
        return false;
    const Frame& f = c->frames[size_t(index)];
    c->selected_frame = index;
    c->selected_frame_id = f.id;
    c->selected_frame_name = f.name;
    _free_rows(locals());
    ++c->stop_generation;
    if (is_dart(c) && c->procs.request_locals)
        c->procs.request_locals(c->backend_data, index);
    else
        _request_scopes(c, f.id);
    for (size_t i = 0; i < watches().size(); ++i) _request_watch_evaluate(c, int64_t(i));
    return true;
}

// Does nothing unless paused. For a Dart backend the slot is looked up before any state changes,
// so a missing slot or an unhandled kind leaves the stop intact.
void resume(Client* c, std::string_view command, Request_Kind kind) {
    if (!c || c->state != State::Paused) return;
    void (*slot)(void*) = nullptr;
    if (is_dart(c)) {
        switch (kind) {
        case Request_Kind::Continue: slot = c->procs.resume; break;
        case Request_Kind::Next: slot = c->procs.step_over; break;
        case Request_Kind::StepIn: slot = c->procs.step_in; break;
        case Request_Kind::StepOut: slot = c->procs.step_out; break;
        default: break;
        }
        if (!slot) return;
    }
    _clear_stop_location(c);
    _free_rows(locals());
    _clear_frames(c);
    // Set before the backend is called, so a stop reported from inside the call is not overwritten
    // with Running.
    c->state = State::Running;
    if (slot) {
        slot(c->backend_data);
        return;
    }
    // A thread id below 1 is raised to 1: 0 sends {"threadId":1}.
    int64_t thread = c->thread_id < 1 ? 1 : c->thread_id;
    _request(c, command, fmt::format("{{\"threadId\":{}}}", thread), kind);
}

// Refuses unless a paused DAP client supports it and the variable has a container, whose reference
// must be above 0. True means the request was sent, not that the value changed.
bool set_variable(Client* c, int64_t container_ref, std::string_view name, std::string_view value,
                  Row_Ref_Kind target, uint32_t row_id) {
    if (!c || c->state != State::Paused || container_ref <= 0 || c->backend != Backend_Kind::Dap ||
        !c->supports_set_variable)
        return false;
    std::pmr::string a(pool());
    a += fmt::format("{{\"variablesReference\":{},\"name\":", container_ref);
    // Name and value go through the JSON writer because they may contain quotes: "a b" with its
    // quotes becomes "\"a b\"".
    _write_json_string(a, name);
    a += ",\"value\":";
    _write_json_string(a, value);
    a += '}';
    _request(c, "setVariable", a, Request_Kind::SetVariable, row_id, int64_t(target));
    return true;
}

bool set_expression(Client* c, std::string_view expression, std::string_view value,
                    uint32_t watch_id) {
    if (!c || c->state != State::Paused || c->backend != Backend_Kind::Dap ||
        !c->supports_set_expression)
        return false;
    std::pmr::string a(pool());
    a += "{\"expression\":";
    _write_json_string(a, expression);
    a += ",\"value\":";
    _write_json_string(a, value);
    a += fmt::format(",\"frameId\":{}}}", c->selected_frame_id);
    // The watch id and the row kind travel with the request, so the reply can be matched to the
    // watch it edits.
    _request(c, "setExpression", a, Request_Kind::SetExpression, watch_id,
             int64_t(Row_Ref_Kind::Watch));
    return true;
}

void set_row_value(Var_Row& row, std::string_view value, std::string_view type) {
    row.value.assign(value);
    // An empty type means none was reported, and the old one is kept.
    if (!type.empty()) row.type.assign(type);
}

// Descendants are the unbroken run of deeper rows after the index. With depths 0, 1, 2, 0 and
// index 0, end stops at 3 and rows 1 and 2 are erased.
void _remove_descendants(Row_List& list, size_t index) {
    if (index >= list.size()) return;
    size_t end = index + 1;
    while (end < list.size() && list[end].depth > list[index].depth) ++end;
    list.erase(list.begin() + ptrdiff_t(index) + 1, list.begin() + ptrdiff_t(end));
}

// Replaces whatever was below the row, so expanding twice does not duplicate children. The rows
// are moved out and the source list is left empty; an index out of range leaves both lists
// untouched.
void _splice_at(Row_List& list, size_t index, Row_List& rows) {
    if (index >= list.size()) return;
    _remove_descendants(list, index);
    Var_Row& parent = list[index];
    parent.expanded = true;
    parent.pending_expand = false;
    parent.token = 0;
    int64_t depth = parent.depth + 1;
    for (Var_Row& r : rows) fresh_child(r, depth);
    // Inserting may reallocate the list, so parent must not be used from here on.
    list.insert(list.begin() + ptrdiff_t(index) + 1, std::make_move_iterator(rows.begin()),
                std::make_move_iterator(rows.end()));
    rows.clear();
}

// Walks backwards from the row, taking the nearest row at each smaller depth as the ancestor. For
// a, b, x, c, x at depths 0, 1, 2, 1, 2 and index 4 it takes x, then c, skips x and b, and takes
// a, giving a, c, x. The views point into the list's names and end when those rows change.
std::pmr::vector<std::string_view> _node_path(const Row_List& list, int64_t index,
                                              int64_t base_depth,
                                              std::pmr::memory_resource* allocator) {
    std::pmr::vector<std::string_view> names(allocator);
    if (index < 0 || index >= int64_t(list.size())) return names;
    int64_t depth = list[size_t(index)].depth;
    if (depth < base_depth) return names;
    names.resize(size_t(depth - base_depth + 1));
    names.back() = list[size_t(index)].name;
    int64_t want = depth - 1;
    for (int64_t i = index - 1; i >= 0 && want >= base_depth; --i) {
        const Var_Row& r = list[size_t(i)];
        if (r.depth == want) {
            names[size_t(want - base_depth)] = r.name;
            --want;
        }
    }
    // An ancestor level was never found, so a partly filled path is dropped rather than returned.
    if (want >= base_depth) names.clear();
    return names;
}

// Searches one level per name and narrows the window to the found row's descendants. For a, c, x
// in the list above: a is at 0, c at 3, x at 4. Among equal names on a level the first wins, with
// no second try if its subtree lacks the rest.
int64_t _find_by_path(const Row_List& list, std::span<const std::string_view> names,
                      int64_t base_depth) {
    if (names.empty()) return -1;
    size_t begin = 0, end = list.size();
    int64_t found = -1;
    int64_t depth = base_depth;
    for (std::string_view name : names) {
        found = -1;
        for (size_t i = begin; i < end; ++i) {
            if (list[i].depth == depth && list[i].name == name) {
                found = int64_t(i);
                break;
            }
        }
        if (found < 0) return -1;
        begin = size_t(found) + 1;
        end = begin;
        while (end < list.size() && list[end].depth > depth) ++end;
        ++depth;
    }
    return found;
}

void _tip_row_reset(size_t index) {
    Row_List& rows = tip_rows();
    if (index >= rows.size()) return;
    Var_Row& r = rows[index];
    // A row that is neither open nor waiting has nothing to undo.
    if (!r.expanded && !r.pending_expand) return;
    _remove_descendants(rows, index);
    rows[index].expanded = false;
    rows[index].pending_expand = false;
    rows[index].token = 0;
}

// Takes the rows over by moving them and leaves the caller's list empty. They become top-level
// rows, all at depth 0.
void set_locals(Row_List& rows) {
    Row_List& list = locals();
    _free_rows(list);
    if (list.capacity() == 0) list.reserve(16);
    for (Var_Row& r : rows) {
        fresh_child(r, 0);
        list.push_back(std::move(r));
    }
    rows.clear();
}

void emit_output(Client* c, std::string_view category, std::string_view text) {
    if (!c) return;
    _append_log_output(c, text);
    // Category and text are copied into the arena the event carries, because the caller's views
    // may end before the event is read.
    Arena* a = _acquire_arena(c);
    _queue(c, Event_Output{a, a->copy(category), a->copy(text)});
}

namespace {

void end_stop(Client* c) {
    _clear_stop_location(c);
    _free_rows(locals());
    _clear_frames(c);
    // Raising the generation separates requests made for the ended stop from those of the next
    // one.
    ++c->stop_generation;
}

} // namespace

void emit_terminated(Client* c) {
    if (!c) return;
    end_stop(c);
    c->state = State::Stopped;
    _queue(c, Event_Terminated{});
}

void set_running(Client* c) {
    if (!c) return;
    end_stop(c);
    c->state = State::Running;
}

void emit_eval_result(Client* c, bool ok, std::string_view text, std::string_view type) {
    if (!c) return;
    Arena* a = _acquire_arena(c);
    _queue(c, Event_EvalResult{a, ok, false, false, a->copy(text), a->copy(type), 0});
}

// The id may belong to a watch removed since the request; then nothing happens. On failure the
// value argument holds the error message.
void set_watch_result(uint32_t watch_id, bool ok, std::string_view value, std::string_view type,
                      int64_t var_ref) {
    if (watch_id == 0) return;
    std::pmr::vector<Watch>& ws = watches();
    for (size_t i = 0; i < ws.size(); ++i) {
        if (ws[i].id != watch_id) continue;
        _free_watch_children(ws[i]);
        if (ok)
            _watch_set_ok(int64_t(i), value, type, var_ref);
        else
            _watch_set_error(int64_t(i), value);
        return;
    }
}

namespace {

// Both the mark and the token must match, so a cancelled or reset row is not found.
int64_t pending_index(const Row_List& rows, uint32_t token) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].pending_expand && rows[i].token == token) return int64_t(i);
    return -1;
}

} // namespace

// Looks for the waiting row in the locals, the tip rows, then each watch and its children. With no
// match the rows are dropped, so the caller's list ends up empty either way.
void apply_children(uint32_t token, Row_List& rows) {
    if (token != 0) {
        if (int64_t i = pending_index(locals(), token); i >= 0) {
            _splice_at(locals(), size_t(i), rows);
            return;
        }
        if (int64_t i = pending_index(tip_rows(), token); i >= 0) {
            _splice_at(tip_rows(), size_t(i), rows);
            if (tip_refresh_hook) tip_refresh_hook();
            return;
        }
        for (Watch& w : watches()) {
            if (w.pending_expand && w.token == token) {
                // Also clears the watch's token, so a second reply with the same token no longer
                // matches.
                _free_watch_children(w);
                w.children.reserve(rows.size() ? rows.size() : 1);
                for (Var_Row& r : rows) {
                    // A watch is itself the root at depth 0, so its direct children start at 1.
                    fresh_child(r, 1);
                    w.children.push_back(std::move(r));
                }
                rows.clear();
                w.expanded = true;
                return;
            }
            if (int64_t i = pending_index(w.children, token); i >= 0) {
                _splice_at(w.children, size_t(i), rows);
                return;
            }
        }
    }
    rows.clear();
}

void cancel_pending_expand(uint32_t token) {
    if (token == 0) return;
    // Generic because a Watch and a Var_Row are different types with the same two fields.
    auto clear = [](auto& r) {
        r.pending_expand = false;
        r.token = 0;
    };
    if (int64_t i = pending_index(locals(), token); i >= 0) return clear(locals()[size_t(i)]);
    if (int64_t i = pending_index(tip_rows(), token); i >= 0) return clear(tip_rows()[size_t(i)]);
    for (Watch& w : watches()) {
        if (w.pending_expand && w.token == token) return clear(w);
        if (int64_t i = pending_index(w.children, token); i >= 0)
            return clear(w.children[size_t(i)]);
    }
}

void set_paused(Client* c, std::pmr::vector<Frame>& frames, std::string_view reason,
                bool check_oneshot) {
    if (!c) return;
    _clear_frames(c);
    for (Frame& f : frames) c->frames.push_back(std::move(f));
    frames.clear();
    // A stop without frames has no location; the empty file also skips the run-to-line removal
    // below.
    if (c->frames.empty()) {
        c->stop_file.clear();
        c->stop_line = 0;
    } else {
        const Frame& top = c->frames[0];
        c->selected_frame = 0;
        c->selected_frame_id = top.id;
        c->selected_frame_name = top.name;
        c->stop_file = top.file;
        c->stop_line = top.line;
    }
    c->stop_reason.assign(reason);
    c->thread_id = 1;
    ++c->stop_generation;
    if (check_oneshot && reason == "breakpoint" && !c->stop_file.empty())
        _remove_oneshot_by_location(c, c->stop_file, c->stop_line);
    // The event gets its own copies, since a resume may clear the client's frames before the event
    // is read.
    Arena* a = _acquire_arena(c);
    _queue(c, Event_Paused{a, a->copy(c->stop_file), c->stop_line, 1, a->copy(c->stop_reason),
                           _copy_frames(a, c->frames)});
    c->state = State::Paused;
}

void emit_navigate(Client* c, std::string_view file, int64_t line, int64_t column) {
    if (!c) return;
    Arena* a = _acquire_arena(c);
    _queue(c, Event_Navigate{a, a->copy(file), line, column});
}

} // namespace debug
