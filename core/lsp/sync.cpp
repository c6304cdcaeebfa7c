/*
 * Keeps the language servers' copies of open documents in step with the editors. sync_buffer
 * visits the editors of the active tab; sync_editor binds each to a document and a server, opens
 * the document, resends its whole text when the edit counter has moved, and then asks for semantic
 * tokens. Editors may share a document, which is closed only when its last binding lets go. A text
 * that has to wait is not marked as synced, so the next pass tries it again.
 */
#include "core/lsp/sync.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/motions.h"
#include "core/editor/status.h"
#include "core/lsp/paths.h"
#include "core/lsp/registry.h"
#include "core/lsp/requests.h"
#include "core/panetree/panetree.h"
#include "core/syntax/lang.h"
#include "core/uri/uri.h"

namespace lsp {

// Adds bytes that wait outside the framer to the backlog; while it is null, only the framer's own
// bytes count.
int64_t (*unsent_bytes_hook)(const Client* client) = nullptr;
// Tells after a pass whether some text had to wait for the server to take earlier output. A text
// that is too large does not set it, since waiting would not help.
bool sync_held_back = false;

namespace {

constexpr size_t max_synced_editors = 32;

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

using Version_Map = std::pmr::map<std::pmr::string, int64_t, std::less<>>;
Version_Map* doc_versions = nullptr;

// Creates the map in pool memory on first use. Since it is built by placement new,
// shutdown_globals has to destroy and deallocate it by hand.
Version_Map& versions() {
    if (!doc_versions) {
        void* block = pool()->allocate(sizeof(Version_Map), alignof(Version_Map));
        doc_versions = new (block) Version_Map(pool());
    }
    return *doc_versions;
}

Server_Entry* entry_named(std::string_view name) {
    for (Server_Entry& e : servers)
        if (e.used && e.name == name) return &e;
    return nullptr;
}

Editor_Binding* binding_of(const editor::Editor* e) {
    for (Editor_Binding& b : editor_bindings)
        if (b.used && b.editor == e) return &b;
    return nullptr;
}

// Tells whether another binding still shows the document, in which case closing it on the server
// would take it away from that editor.
bool uri_held_elsewhere(const Editor_Binding& self, std::string_view u) {
    for (const Editor_Binding& b : editor_bindings)
        if (&b != &self && b.used && !b.uri.empty() && b.uri == u) return true;
    return false;
}

// did_close takes a path and encodes it again, hence the way back from the URI. The version is
// dropped as well, so a reopened document starts at 1.
void close_document(Client* c, std::string_view u) {
    std::pmr::string path = uri::from_uri(u, pool());
    did_close(c, path.empty() ? u : std::string_view(path));
    _doc_version_drop(u);
}

// The document is closed before the binding is cleared, because clearing empties the uri and
// server name that the close needs.
void unbind(Editor_Binding& b) {
    if (Server_Entry* s = entry_named(b.server); s && s->client &&
                                                 s->client->state == State::Ready &&
                                                 !b.uri.empty() && !uri_held_elsewhere(b, b.uri))
        close_document(s->client, b.uri);
    _clear_binding_server(b);
}

int64_t unsent(const Client* c) {
    int64_t n = int64_t(jsonrpc::pending_outbound(c->framer));
    if (unsent_bytes_hook) n += unsent_bytes_hook(c);
    return n;
}

void report_unsendable(editor::Editor* e, std::string_view server) {
    std::string_view path = _editor_file_path(e);
    // Without a slash, rfind returns npos and adding 1 wraps to 0, so the whole path is used as
    // the name.
    std::string name(path.substr(path.rfind('/') + 1));
    char text[512];
    std::snprintf(text, sizeof text,
                  "lsp: %s not sent to %.*s \xE2\x80\x94 the file is too large (over %lld MiB to "
                  "send)",
                  name.c_str(), int(server.size()), server.data(),
                  static_cast<long long>(sync_message_limit >> 20));
    editor::editor_set_status(e, text);
    editor::status_popup_push(text, 3000);
}

// The editor's text as a JSON string; false when a message carrying it would pass what the
// writer takes.
bool escaped_text(std::pmr::string& out, const editor::Editor* e) {
    constexpr int64_t envelope = 4096; // the message around the text, URI included
    int64_t raw = e->rope ? buffer::rope_len(e->rope) : 0;
    // Escaping only grows the text, so a text already past the limit is not built.
    if (raw + envelope >= sync_message_limit) return false;
    std::pmr::string text = _editor_content(e, pool());
    // Room for the two quotes and for one escape in every eight bytes: 8000 bytes reserve 9002.
    // More escapes only cost a further allocation.
    out.reserve(text.size() + text.size() / 8 + 2);
    _write_json_string(out, text);
    // Checked again after escaping, since each line break takes two bytes in JSON and can push a
    // text over the limit that passed the first check.
    return int64_t(out.size()) + envelope < sync_message_limit;
}

// Whether the text must wait: a message the writer could not queue on top of what it holds.
bool held_back_for(const Client* c, const std::pmr::string& text) {
    if (unsent(c) + int64_t(text.size()) + 4096 < sync_message_limit) return false;
    sync_held_back = true;
    return true;
}

// didOpen (with the language id) or didChange (without) carrying the editor's whole text; false
// when it was not sent: the server has too much unsent, or the text could never be taken.
bool send_whole_text(Client* c, Editor_Binding& b, editor::Editor* e, std::string_view server,
                     std::string_view u, std::string_view open_language) {
    int64_t counter = e->edit_count;
    if (counter == b.unsendable_generation) return false;
    // Tested before the text is built, so a server that is behind does not cost a full copy on
    // each pass.
    if (unsent(c) > sync_backlog_limit) {
        sync_held_back = true;
        return false;
    }
    // Whole texts are built in the pool: heap blocks of this size would be mapped and faulted in
    // anew on every key.
    std::pmr::string text(pool());
    if (!escaped_text(text, e)) {
        // Remembers the edit counter, so this same text is not built and measured again on every
        // pass.
        b.unsendable_generation = counter;
        if (!b.unsendable_reported) report_unsendable(e, server);
        b.unsendable_reported = true;
        return false;
    }
    if (held_back_for(c, text)) return false;
    // An empty uri in the binding means that this editor has not opened its document yet.
    bool open = b.uri.empty();
    std::pmr::string params("{\"textDocument\":{\"uri\":", pool());
    _write_json_string(params, u);
    if (open) {
        params += ",\"languageId\":";
        _write_json_string(params, open_language);
    }
    params += ",\"version\":";
    // Raised only after the last early return, so a text that was held back does not use up a
    // version.
    params += std::to_string(_doc_version_bump(u));
    // didOpen carries the text inside `textDocument`, so that object stays open. didChange closes
    // it and sends a single change without a range, which replaces the whole document.
    params += open ? ",\"text\":" : "},\"contentChanges\":[{\"text\":";
    params += text;
    params += open ? "}}" : "}]}";
    _send_notification_heap(c, open ? "textDocument/didOpen" : "textDocument/didChange", params);
    b.unsendable_reported = false;
    return true;
}

void sync_editor(editor::Editor* e) {
    Editor_Binding* b = binding_of(e);
    if (!b) {
        for (Editor_Binding& free_slot : editor_bindings)
            if (!free_slot.used) {
                free_slot = Editor_Binding{};
                free_slot.used = true;
                free_slot.editor = e;
                free_slot.uri = std::pmr::string(pool());
                free_slot.server = std::pmr::string(pool());
                b = &free_slot;
                break;
            }
        // The table is full: this editor stays unsynced until a pass finds a free slot.
        if (!b) return;
    }
    std::pmr::string path = _absolute_path(_editor_file_path(e), pool());
    std::pmr::string u = path.empty() ? std::pmr::string(pool()) : uri::to_uri(path, pool());
    syntax::File_Type_Lookup ft = syntax::file_type_for_path(path);
    std::string_view language = ft.found ? std::string_view(ft.row.lsp_id) : std::string_view();
    std::string server(config_for_language(language));

    // Lets go of the old document when the language has lost its server, has another one, or the
    // file has a new path. With a ready server, the code below then opens the new document in the
    // same pass.
    if (!b->server.empty() && (server.empty() || std::string_view(server) != b->server ||
                               (!b->uri.empty() && b->uri != u)))
        unbind(*b);
    if (server.empty() || !enabled) return;
    Server_Entry* entry = entry_named(server);
    if (!entry || !entry->client || entry->client->state != State::Ready) return;
    Client* c = entry->client;

    size_t n =
        std::min(c->trigger_characters.size(), sizeof editor::completion_trigger_chars.bytes);
    std::copy_n(c->trigger_characters.begin(), n, editor::completion_trigger_chars.bytes);
    editor::completion_trigger_chars.count = int64_t(n);

    int64_t counter = e->edit_count;
    if (b->uri.empty()) {
        // A document another editor opened is on the server already.
        if ((u.empty() || !uri_held_elsewhere(*b, u)) &&
            !send_whole_text(c, *b, e, server, u, language))
            return;
        _set_str(b->uri, u);
        _set_str(b->server, server);
        // Returns right after opening, so the tokens of a new document are requested on the next
        // pass.
        b->synced_generation = counter;
        return;
    }
    if (counter != b->synced_generation) {
        // On failure `synced_generation` keeps its old value, which makes the next pass try again.
        // Returning also keeps tokens from being requested for a text the server does not have.
        if (!send_whole_text(c, *b, e, server, u, {})) return;
        b->synced_generation = counter;
    }
    // One token request at a time for each binding: a nonzero id is still awaiting its reply.
    // Edits made meanwhile are covered later, because the counter then differs from
    // `tokens_generation`.
    if (c->semantic_full && b->tokens_request_id == 0 && counter != b->tokens_generation) {
        int64_t id = request_semantic_tokens(c, path);
        if (id != 0) {
            b->tokens_request_id = id;
            b->tokens_generation = counter;
        }
    }
}

} // namespace

// True for names such as "[scratch]" or "[scratch] 2", where the bracket ends the name or a space
// follows it. A file called "[a].c" is still a real path.
bool _is_pseudo_name(std::string_view p) {
    if (p.empty() || p[0] != '[') return false;
    size_t close = p.find(']');
    return close != std::string_view::npos && (close + 1 == p.size() || p[close + 1] == ' ');
}

std::string_view _editor_file_path(const editor::Editor* e) {
    if (!e) return {};
    std::string_view p = editor::editor_path(e);
    return _is_pseudo_name(p) ? std::string_view() : p;
}

size_t _active_tab_editors(std::span<editor::Editor*> out) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || t->active_tab < 0 || t->active_tab >= t->tab_count) return 0;
    std::array<panetree::Pane*, max_synced_editors> leaves{};
    int64_t count = panetree::collect_leaves(t->tabs[size_t(t->active_tab)].root, leaves);
    size_t n = 0;
    for (int64_t l = 0; l < count; l++)
        for (int64_t k = 0; k < leaves[size_t(l)]->count && n < out.size(); k++)
            if (editor::Editor* e = leaves[size_t(l)]->editors[size_t(k)]) out[n++] = e;
    return n;
}

std::pmr::string _editor_content(const editor::Editor* e, std::pmr::memory_resource* memory) {
    // The rope's lines joined by LF are its text: the line breaks it holds are LF bytes.
    if (!e || !e->rope) return std::pmr::string(memory);
    return buffer::rope_text(e->rope, memory);
}

void sync_buffer() {
    // Reset before the early return, so the flag of an earlier pass does not linger when LSP is
    // off.
    sync_held_back = false;
    if (!enabled || !panetree::state) return;
    std::array<editor::Editor*, max_synced_editors> eds{};
    size_t n = _active_tab_editors(eds);
    for (size_t i = 0; i < n; i++) sync_editor(eds[i]);
}

// Must run before the editor is destroyed: server entries and the binding hold raw pointers to it.
// Unlike unbind, this frees the whole slot for another editor.
void close_editor(editor::Editor* e) {
    if (!e) return;
    for (Server_Entry& s : servers) {
        if (s.completion_editor == e) s.completion_editor = nullptr;
        if (s.symbols_editor == e) s.symbols_editor = nullptr;
        if (s.signature_editor == e) s.signature_editor = nullptr;
    }
    Editor_Binding* b = binding_of(e);
    if (!b) return;
    if (!b->uri.empty() && !uri_held_elsewhere(*b, b->uri)) {
        Server_Entry* s = entry_named(b->server);
        if (s && s->client) {
            close_document(s->client, b->uri);
        } else {
            // Even with no server to tell, the version is forgotten, so the next open counts from
            // 1 again.
            _doc_version_drop(b->uri);
        }
    }
    *b = Editor_Binding{};
}

void did_close(Client* c, std::string_view path) {
    if (!c || c->state != State::Ready) return;
    std::string params = "{\"textDocument\":{\"uri\":";
    _write_json_string(params, uri::to_uri(path, pool()));
    params += "}}";
    _send_notification(c, "textDocument/didClose", params);
}

int64_t _doc_version_bump(std::string_view u) {
    Version_Map& m = versions();
    auto it = m.find(u);
    if (it == m.end()) it = m.emplace(std::pmr::string(u, pool()), 0).first;
    // A new document is entered with 0, so its first message carries version 1; 0 is left to mean
    // unknown in _doc_version.
    return ++it->second;
}

void _doc_version_drop(std::string_view u) {
    if (!doc_versions) return;
    if (auto it = doc_versions->find(u); it != doc_versions->end()) doc_versions->erase(it);
}

int64_t _doc_version(std::string_view u) {
    if (!doc_versions) return 0;
    auto it = doc_versions->find(u);
    return it == doc_versions->end() ? 0 : it->second;
}

void shutdown_globals() {
    if (!doc_versions) return;
    doc_versions->~Version_Map();
    pool()->deallocate(doc_versions, sizeof(Version_Map), alignof(Version_Map));
    // The null pointer lets the drop and lookup functions be called afterwards, while a later bump
    // would create a new map.
    doc_versions = nullptr;
}

} // namespace lsp
