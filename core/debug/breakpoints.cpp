/*
 * Keeps the breakpoints of each file in one process-wide map and passes them to the debug session.
 * A toggle, a new condition or a run to a line edits the file's sorted list and then resends it
 * whole, through the backend's resync_file slot or as a DAP setBreakpoints request. Such a request
 * files its path and the list positions it sent under its sequence number, and the reply uses them
 * to write its results back. Text edits move breakpoints first and send later, in a separate
 * flush. One-shots made by run_to_line are removed when a stop matches their adapter id or
 * location.
 */
#include "core/debug/breakpoints.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/debug/client.h"
#include "core/debug/json_read.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/status.h"
#include "platform/fs.h"

namespace debug {

namespace {

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// The sorted place of a line: the first breakpoint on it or after it.
size_t lower_bound(const Breakpoint_List& list, int64_t line) {
    size_t i = 0;
    while (i < list.size() && list[i].line < line) ++i;
    return i;
}

int64_t find_line(const Breakpoint_List& list, int64_t line) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].line == line) return int64_t(i);
    return -1;
}

} // namespace

Breakpoint_Map& breakpoints() {
    static Breakpoint_Map* map = new Breakpoint_Map(pool());
    return *map;
}

// The map compares with std::less<>, so a string_view is looked up without building a key string.
// Map nodes do not move: the pointer holds until this file's entry is erased.
Breakpoint_List* breakpoints_find(std::string_view path) {
    Breakpoint_Map& map = breakpoints();
    auto it = map.find(path);
    return it == map.end() ? nullptr : &it->second;
}

Breakpoint_List* _bp_get_or_create(std::string_view path) {
    if (Breakpoint_List* list = breakpoints_find(path)) return list;
    Breakpoint_List list(pool());
    list.reserve(4);
    auto [it, _] = breakpoints().emplace(std::pmr::string(path, pool()), std::move(list));
    return &it->second;
}

void _bp_insert(Breakpoint_List& list, size_t index, Breakpoint bp) {
    list.insert(list.begin() + ptrdiff_t(std::min(index, list.size())), std::move(bp));
}

void _resend(Client* c, std::string_view path) {
    if (!_is_running_or_paused(c)) return;
    if (c->backend == Backend_Kind::Dart_Vm && c->procs.resync_file) {
        // The slot takes a NUL-terminated string, which a string_view need not be. The copy dies
        // after the call, so a backend that needs the path later must keep its own.
        std::pmr::string copy(path, pool());
        c->procs.resync_file(c->backend_data, copy.c_str());
        return;
    }
    _send_set_breakpoints(c, path);
}

bool toggle_breakpoint(std::string_view given, int64_t line) {
    // The caller's text may be the map's own key, which removing the last breakpoint frees; the
    // resend below still needs it.
    std::pmr::string path(given, app_memory::pool_resource());
    Breakpoint_List* list = _bp_get_or_create(path);
    bool set;
    if (int64_t i = find_line(*list, line); i >= 0) {
        list->erase(list->begin() + i);
        set = false;
        // An empty list is dropped with its key, which leaves `list` dangling. A DAP resend then
        // finds no entry and sends an empty array, which clears the file in the adapter.
        if (list->empty()) breakpoints().erase(breakpoints().find(std::string_view(path)));
    } else {
        Breakpoint bp;
        bp.line = line;
        _bp_insert(*list, lower_bound(*list, line), std::move(bp));
        set = true;
    }
    _resend(session, path);
    return set;
}

bool toggle_breakpoint_enabled(std::string_view path, int64_t line) {
    Breakpoint_List* list = breakpoints_find(path);
    if (!list) return false;
    int64_t i = find_line(*list, line);
    if (i < 0) return false;
    Breakpoint& bp = (*list)[size_t(i)];
    bp.enabled = !bp.enabled;
    // Disabled breakpoints are left out of the request, so the reply has no result that could
    // reset an old mark.
    if (!bp.enabled) bp.verified = false;
    bool enabled = bp.enabled;
    if (session && session->state != State::Stopped) _send_set_breakpoints(session, path);
    editor::status_focused(fmt::format("dbg: breakpoint {} at {}:{}",
                                       enabled ? "enabled" : "disabled", path, line + 1));
    return true;
}

void set_breakpoint_condition(Client* c, std::string_view path, int64_t line,
                              std::string_view condition) {
    Breakpoint_List* list = _bp_get_or_create(path);
    int64_t i = find_line(*list, line);
    if (i < 0) {
        Breakpoint bp;
        bp.line = line;
        i = int64_t(lower_bound(*list, line));
        _bp_insert(*list, size_t(i), std::move(bp));
    }
    (*list)[size_t(i)].condition.assign(condition);
    if (c) _resend(c, path);
}

void run_to_line(std::string_view path, int64_t line) {
    Client* c = session;
    auto go_on = [&] {
        if (c && c->state == State::Paused) resume(c, "continue", Request_Kind::Continue);
    };
    Breakpoint_List* list = _bp_get_or_create(path);
    if (find_line(*list, line) >= 0) {
        // A normal breakpoint there stops the run anyway; a one-shot is already waiting.
        go_on();
        return;
    }
    Breakpoint bp;
    bp.line = line;
    bp.oneshot = true;
    _bp_insert(*list, lower_bound(*list, line), std::move(bp));
    // The list has to go out before the continue request, or the program could pass the line
    // before the adapter knows of the one-shot.
    _resend(c, path);
    go_on();
}

void _remove_oneshot_by_location(Client* c, std::string_view stop_path, int64_t line) {
    // The adapter names the file as its debug information does: the key it meets may differ.
    std::string_view path = stop_path;
    Breakpoint_List* list = breakpoints_find(path);
    for (auto it = breakpoints().begin(); !list && it != breakpoints().end(); ++it)
        if (platform::fs::same_file(it->first, stop_path)) {
            // The list is stored under this key, so the resend must use it rather than the
            // adapter's spelling.
            path = it->first;
            list = &it->second;
        }
    if (!list) return;
    for (size_t i = 0; i < list->size(); ++i) {
        if ((*list)[i].oneshot && (*list)[i].line == line) {
            // The entry stays in the map even when its list is now empty, which keeps `path` valid
            // for the resend when it refers to the key.
            list->erase(list->begin() + ptrdiff_t(i));
            _resend(c, path);
            return;
        }
    }
}

// Removes, for each id, the first one-shot that carries it. List elements are erased but no map
// entries, so the loop over the map stays valid.
void _remove_oneshot_by_adapter_id(Client* c, std::span<const int64_t> ids) {
    for (int64_t id : ids) {
        for (auto& [path, list] : breakpoints()) {
            auto it = std::find_if(list.begin(), list.end(), [&](const Breakpoint& b) {
                return b.oneshot && b.adapter_id == id;
            });
            if (it == list.end()) continue;
            list.erase(it);
            if (_is_running_or_paused(c)) _send_set_breakpoints(c, path);
            break;
        }
    }
}

void _send_set_breakpoints(Client* c, std::string_view path) {
    int64_t seq = c->next_seq++;
    std::pmr::string body(pool());
    std::pmr::vector<int64_t> indices(pool());
    body += "{\"source\":{\"path\":";
    // The adapter matches it with the debug information, where the compiler wrote the folders
    // resolved: a name through a linked folder would never be hit.
    std::string resolved = platform::fs::resolved_identity(path);
    _write_json_string(body, resolved.empty() ? path : std::string_view(resolved));
    body += "},\"breakpoints\":[";
    if (const Breakpoint_List* list = breakpoints_find(path)) {
        for (size_t i = 0; i < list->size(); ++i) {
            const Breakpoint& bp = (*list)[i];
            if (!bp.enabled) continue;
            if (!indices.empty()) body += ',';
            body += fmt::format("{{\"line\":{}", bp.line + 1);
            if (!bp.condition.empty()) {
                body += ",\"condition\":";
                _write_json_string(body, bp.condition);
            }
            body += '}';
            indices.push_back(int64_t(i));
        }
    }
    body += "],\"sourceModified\":false}";
    // Filed under the caller's path, not the resolved one, because the reply looks the list up by
    // its map key.
    c->bp_request_paths[seq] = std::pmr::string(path, pool());
    c->bp_request_indices[seq] = std::move(indices);
    _send_request(c, seq, "setBreakpoints", body, Request_Kind::SetBreakpoints, 0, 0);
}

void _handle_set_breakpoints_response(Client* c, const boost::json::object& m, int64_t seq) {
    auto path_it = c->bp_request_paths.find(seq);
    if (path_it == c->bp_request_paths.end()) return;
    auto idx_it = c->bp_request_indices.find(seq);
    const std::pmr::vector<int64_t>* indices =
        idx_it == c->bp_request_indices.end() ? nullptr : &idx_it->second;
    if (Breakpoint_List* list = breakpoints_find(path_it->second)) {
        const boost::json::array& results = json::array(json::object(m, "body"), "breakpoints");
        size_t n = indices ? indices->size() : list->size();
        // The smaller count wins: missing results leave the later breakpoints untouched, and
        // surplus ones are ignored.
        n = std::min(n, results.size());
        for (size_t k = 0; k < n; ++k) {
            int64_t pos = indices ? (*indices)[k] : int64_t(k);
            if (pos < 0 || pos >= int64_t(list->size()) || !results[k].is_object()) continue;
            const boost::json::object& r = results[k].get_object();
            Breakpoint& bp = (*list)[size_t(pos)];
            bp.verified = json::boolean(r, "verified");
            int64_t v = 0;
            // The adapter may place a breakpoint on another line; a reported 22 is stored as 21.
            if (json::exact_integer(r, "line", v)) bp.line = v - 1;
            if (json::exact_integer(r, "id", v)) bp.adapter_id = v;
        }
    }
    // Erased last, since `indices` points into the second map and the path was read from the
    // first.
    c->bp_request_paths.erase(path_it);
    if (idx_it != c->bp_request_indices.end()) c->bp_request_indices.erase(idx_it);
}

bool shift_breakpoints(std::string_view path, int64_t start_line, int64_t start_col,
                       int64_t end_line, int64_t end_col, int64_t new_lines) {
    Breakpoint_List* list = breakpoints_find(path);
    if (!list) return false;
    bool moved = false;
    for (Breakpoint& bp : *list) {
        int64_t g = bp.line;
        if (g < start_line) continue;
        if (g == start_line && start_col > 0) continue;
        if (g > end_line || (g == end_line && end_col == 0))
            g = g + start_line + new_lines - end_line;
        else
            g = start_line;
        if (g != bp.line) {
            bp.line = g;
            moved = true;
        }
    }
    if (!moved) return false;
    _bp_dedup_sorted(*list);
    return true;
}

void _bp_dedup_sorted(Breakpoint_List& list) {
    if (list.size() < 2) return;
    size_t out = 1;
    for (size_t i = 1; i < list.size(); ++i) {
        if (list[i].line == list[out - 1].line) continue;
        if (out != i) list[out] = std::move(list[i]);
        ++out;
    }
    list.erase(list.begin() + ptrdiff_t(out), list.end());
}

// Kept apart from the shift so that a batch of edits can end in one request.
void flush_shifted_breakpoints(std::string_view path) {
    _resend(session, path);
}

void breakpoints_clear_all() {
    breakpoints().clear();
}

// Paths come in the map's sorted order; the allocator holds just the array of views.
std::pmr::vector<std::string_view> breakpoint_paths(std::pmr::memory_resource* allocator) {
    std::pmr::vector<std::string_view> paths(allocator);
    paths.reserve(breakpoints().size());
    for (const auto& [path, list] : breakpoints()) paths.push_back(path);
    return paths;
}

} // namespace debug
