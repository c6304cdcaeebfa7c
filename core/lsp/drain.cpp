#include "core/lsp/drain.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/undo.h"
#include "core/elog/elog.h"
#include "core/lsp/floats.h"
#include "core/lsp/locations.h"
#include "core/lsp/paths.h"
#include "core/lsp/positions.h"
#include "core/lsp/registry.h"
#include "core/lsp/requests.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/syntax/lex.h"
#include "core/uri/uri.h"

namespace lsp {

editor::Editor* (*open_path_hook)(std::string_view path) = nullptr;

namespace {

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

editor::Editor* editor_for_uri(std::string_view u) {
    std::pmr::string path = uri::from_uri(u, pool());
    return _editor_for_path(path);
}

// Server columns to byte columns, reading and walking each line once for a run of positions on
// it (the callers hand positions over grouped by line).
struct Column_Converter {
    const Client* client;
    const editor::Editor* e;
    int64_t line = -1;
    std::pmr::string text{app_memory::pool_resource()};
    Utf16_Line_Index columns{app_memory::pool_resource()};

    // The line's length when it is ASCII only: its units are its bytes.
    int64_t ascii_length = -1;
    // Where the current line ends (its newline) and the leaf it was found in, so that the next
    // line is found from there without a walk down the rope.
    int64_t line_end = -1;
    buffer::Rope_Leaf leaf{};

    int64_t operator()(int64_t at_line, int64_t column) {
        if (client->utf8_positions || !e || !e->rope) return column;
        if (at_line != line) {
            ascii_length = ascii_line_length(at_line, at_line == line + 1);
            line = at_line;
            if (ascii_length < 0) {
                text = buffer::rope_get_line(e->rope, at_line, pool());
                columns.index(text);
            }
        }
        if (ascii_length >= 0) return std::clamp<int64_t>(column, 0, ascii_length);
        return columns.byte_col(column);
    }

    // A line within one leaf is looked at where it lies, without a copy or an index; -1 when it
    // spans leaves or holds a byte from 0x80 up.
    int64_t ascii_line_length(int64_t at_line, bool next) {
        int64_t start = -1, end = -1;
        if (next && line_end >= 0 && leaf.text && line_end + 1 >= leaf.start &&
            line_end + 1 < leaf.start + leaf.len) {
            start = line_end + 1;
            const char* from = leaf.text + (start - leaf.start);
            const void* newline = std::memchr(from, '\n', size_t(leaf.start + leaf.len - start));
            if (newline) end = start + (static_cast<const char*>(newline) - from);
        }
        if (end < 0) {
            std::tie(start, end) = buffer::rope_line_range(e->rope, at_line);
            leaf = end > start ? buffer::rope_leaf_at(e->rope, start) : buffer::Rope_Leaf{};
        }
        line_end = end;
        if (end <= start) return 0;
        if (!leaf.text || start < leaf.start || end > leaf.start + leaf.len) return -1;
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(leaf.text + (start - leaf.start));
        unsigned char high = 0;
        for (int64_t i = 0; i < end - start; i++) high |= bytes[i];
        return high < 0x80 ? end - start : -1;
    }
};

Editor_Binding* binding_of(const editor::Editor* e) {
    for (Editor_Binding& b : editor_bindings)
        if (b.used && b.editor == e) return &b;
    return nullptr;
}

Server_Entry* entry_of(const Client* c) {
    for (Server_Entry& s : servers)
        if (s.used && s.client == c) return &s;
    return nullptr;
}

int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

int32_t _span_kind_of(std::string_view n) {
    for (std::string_view t :
         {"type", "enum", "class", "struct", "namespace", "interface", "typeParameter"})
        if (n == t) return int32_t(syntax::Span_Kind::Type);
    if (n == "method" || n == "function") return int32_t(syntax::Span_Kind::Function);
    for (std::string_view t :
         {"variable", "property", "parameter", "enumMember", "event", "decorator"})
        if (n == t) return int32_t(syntax::Span_Kind::Text);
    return -1;
}

void set_diagnostics(editor::Editor* e, std::span<const editor::Diagnostic_Row> marks) {
    e->diagnostics.assign(marks.begin(), marks.end());
    if (e->diagnostics.size() >= 2)
        std::stable_sort(e->diagnostics.begin(), e->diagnostics.end(), editor::diagnostic_before);
}

void _drain_diagnostics(Client* c, const Event_Diagnostics& ev) {
    editor::Editor* e = editor_for_uri(ev.uri);
    if (!e) return;
    if (ev.items.empty()) {
        e->diagnostics.clear();
        return;
    }
    const std::span<const Diagnostic> items = ev.items;
    const size_t n = items.size();
    // The items by line (servers mostly send them so), for one walk of each line's columns.
    std::pmr::vector<uint32_t> order(n, pool());
    for (size_t i = 0; i < n; i++) order[i] = uint32_t(i);
    auto by_line = [&](uint32_t a, uint32_t b) { return items[a].line < items[b].line; };
    if (!std::is_sorted(order.begin(), order.end(), by_line))
        std::stable_sort(order.begin(), order.end(), by_line);
    // Placed by severity, highest value first, keeping the line order within each severity (the
    // list's order) with a count per severity. The parser gives only 1 to 4; anything
    // else is placed by a sort.
    std::array<size_t, 5> slot{}; // by severity: where its next mark goes
    bool in_range = true;
    for (const Diagnostic& d : items) {
        int32_t s = int32_t(d.severity);
        if (s >= 1 && s <= 4)
            ++slot[size_t(s)];
        else
            in_range = false;
    }
    for (size_t s = 4, at = 0; s >= 1; --s) {
        size_t count = slot[s];
        slot[s] = at;
        at += count;
    }
    e->diagnostics.clear();
    e->diagnostics.resize(n);
    Column_Converter col{c, e};
    for (size_t k = 0; k < n; k++) {
        const Diagnostic& d = items[order[k]];
        int32_t s = int32_t(d.severity);
        editor::Diagnostic_Row& m = e->diagnostics[in_range ? slot[size_t(s)]++ : k];
        m.line = clamp32(d.line);
        m.col = clamp32(col(d.line, d.col_start));
        m.end_col = clamp32(col(d.line, d.col_end));
        m.severity = s;
        size_t len = std::min(d.message.size(), m.message.size() - 1);
        std::memcpy(m.message.data(), d.message.data(), len);
        m.message[len] = 0;
    }
    if (!in_range)
        std::stable_sort(e->diagnostics.begin(), e->diagnostics.end(), editor::diagnostic_before);
}

void _drain_definition(Client* c, const Event_Definition& ev) {
    if (ev.uri.empty()) {
        elog::write(elog::Level::Debug, "core/lsp", "definition: reply carried no location");
        return;
    }
    std::pmr::string path = uri::from_uri(ev.uri, pool());
    editor::Editor* focused = panetree::focused_editor();
    if (!focused || path.empty()) return;
    // Byte for byte, as every routing of a server's paths: "A.c" is not "a.c".
    editor::Editor* target = _editor_for_path(path);
    if (target) {
        panetree::focus_editor_any_tab(target);
    } else if (open_path_hook) {
        // Never into a buffer with unsaved edits, and no empty tab for a file that cannot load.
        target = open_path_hook(path);
        if (!target) return;
    } else {
        target = focused;
    }
    if (!target->cursor) return;
    Column_Converter col{c, target};
    int64_t column = col(ev.line, ev.col);
    buffer::cursor_set(target->cursor, target->rope, ev.line, column, true);
    char text[4400];
    std::snprintf(text, sizeof text, "definition: jumped to %s:%lld:%lld", path.c_str(),
                  static_cast<long long>(ev.line), static_cast<long long>(column));
    elog::write(elog::Level::Debug, "core/lsp", text);
}

void set_semantic_tokens_from_event(Client* c, const Event_Semantic_Tokens& ev) {
    editor::Editor* e = editor_for_uri(ev.uri);
    if (!e) return;
    Editor_Binding* b = binding_of(e);
    if (ev.has_result) {
        int64_t g = b ? b->tokens_generation : 0;
        if (g >= e->sem_tokens_version || e->sem_tokens.empty()) {
            editor::Pool_Vector<editor::Sem_Token> spans(pool());
            spans.reserve(ev.items.size());
            Column_Converter col{c, e};
            for (const Semantic_Token& t : ev.items) {
                if (t.type_idx >= c->token_types.size()) continue;
                int32_t kind = _span_kind_of(c->token_types[t.type_idx]);
                if (kind < 0) continue;
                int64_t start = col(t.line, t.col);
                int64_t end = col(t.line, int64_t(t.col) + t.length);
                spans.push_back({t.line, clamp32(start), clamp32(end - start), kind});
            }
            editor::editor_offer_sem_tokens(e, std::move(spans), g);
        }
    } else if (b) {
        b->tokens_generation = -1;
    }
    if (!b) return;
    if (ev.request_id != 0 && ev.request_id == b->tokens_request_id) b->tokens_request_id = 0;
    if (ev.has_result && c->semantic_full && b->tokens_generation != b->synced_generation) {
        std::pmr::string path = uri::from_uri(ev.uri, pool());
        int64_t id = request_semantic_tokens(c, path);
        if (id != 0) {
            b->tokens_request_id = id;
            b->tokens_generation = b->synced_generation;
        }
    }
}

void handle_event(Client* c, const Event& ev) {
    if (const auto* d = std::get_if<Event_Diagnostics>(&ev))
        _drain_diagnostics(c, *d);
    else if (const auto* def = std::get_if<Event_Definition>(&ev))
        _drain_definition(c, *def);
    else if (const auto* t = std::get_if<Event_Semantic_Tokens>(&ev))
        set_semantic_tokens_from_event(c, *t);
    else if (const auto* h = std::get_if<Event_Hover>(&ev))
        open_hover(*h);
    else if (Server_Entry* s = entry_of(c); !s)
        return;
    else if (const auto* k = std::get_if<Event_Completion>(&ev))
        open_completion_from_event(c, *s, *k);
    else if (const auto* sig = std::get_if<Event_Signature_Help>(&ev))
        open_signature_help_from_event(*s, *sig);
    else if (const auto* l = std::get_if<Event_Locations>(&ev))
        _drain_locations(c, *s, *l);
    // Log events are dropped.
}

void drain_events() {
    for (Server_Entry& s : servers) {
        if (!s.used || !s.client) continue;
        for (;;) {
            const Event& ev = pop_event(s.client);
            if (ev.index() == 0) break;
            handle_event(s.client, ev);
        }
    }
}

} // namespace lsp
