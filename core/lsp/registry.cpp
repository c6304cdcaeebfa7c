/*
 * Holds the global tables that tie languages, server configurations, running clients and editors
 * together, plus the list of failed starts. Configuration lookups first bring the override rows up
 * to date with the settings, then try them before the built-in table. Bindings refer to a server
 * by name, not by pointer, so server_for_editor searches the entries again on each call and
 * server_unregister has to clear the matching bindings as well as the entry. Nothing here takes a
 * lock.
 */
#include "core/lsp/registry.h"

#include <cstdio>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/process_settings.h"
#include "core/elog/elog.h"

namespace lsp {

std::vector<Server_Config> override_servers;
// The settings' change counter at the last rebuild; it starts at -1 so that a counter of 0 still
// causes the first one.
int64_t overrides_generation = -1;
std::array<Server_Entry, server_capacity> servers;
bool server_limit_warned = false;
std::array<Editor_Binding, binding_capacity> editor_bindings;
bool enabled = false;
// At most one record per server name, in the order of first failure.
std::vector<Start_Failure> start_failures;

// Built on the first call and constant from then on, so pointers to its rows stay valid, unlike
// those into override_servers.
const std::vector<Server_Config>& builtin_servers() {
    static const std::vector<Server_Config> table = {
        {"clangd", "clangd", {"--log=error"}, {"c", "cpp"}},
        {"dart", "dart", {"language-server", "--protocol=lsp"}, {"dart"}},
        {"ols", "ols", {}, {"odin"}},
        {"sourcekit-lsp", "sourcekit-lsp", {}, {"swift"}},
        {"kotlin-lsp", "kotlin-lsp", {"--stdio"}, {"kotlin"}},
        {"lua-language-server", "lua-language-server", {}, {"lua"}},
        {"rust-analyzer", "rust-analyzer", {}, {"rust"}, false, true},
        {"zls", "zls", {}, {"zig"}},
        {"pyright", "pyright-langserver", {"--stdio"}, {"python"}},
        {"ada_language_server", "ada_language_server", {}, {"ada", "gpr"}},
        {"asm-lsp", "asm-lsp", {}, {"asm"}},
        {"vscode-html-language-server", "vscode-html-language-server", {"--stdio"}, {"html"}},
        {"vscode-css-language-server", "vscode-css-language-server", {"--stdio"}, {"css"}},
        {"typescript-language-server",
         "typescript-language-server",
         {"--stdio"},
         {"javascript", "javascriptreact", "typescript", "typescriptreact"},
         true},
    };
    return table;
}

// Does nothing while the change counter stands still. A rebuild clears the vector, so a pointer
// that config_by_name gave for an override row must not be kept across a later lookup.
void _sync_overrides() {
    int64_t generation = int64_t(editor::lsp_server_override_changes);
    if (generation == overrides_generation) return;
    overrides_generation = generation;
    override_servers.clear();
    for (const editor::Lsp_Server_Override& o : editor::lsp_server_overrides()) {
        Server_Config row;
        row.name = o.name;
        row.command = o.command;
        for (const std::pmr::string& a : o.args) row.args.emplace_back(a);
        row.languages.emplace_back(o.language);
        // A row of the user's that starts the same program gets the same treatment.
        std::string_view program = row.command.substr(row.command.rfind('/') + 1);
        for (const Server_Config& b : builtin_servers()) {
            if (b.command != program) continue;
            // The flags only add up: a matching built-in row can turn one on but never off.
            row.own_typescript |= b.own_typescript;
            row.own_rust_toolchain |= b.own_rust_toolchain;
        }
        override_servers.push_back(std::move(row));
    }
}

namespace {

bool serves(const Server_Config& row, std::string_view language_id) {
    for (std::string_view l : row.languages)
        if (l == language_id) return true;
    return false;
}

} // namespace

// Leaves `used` and `editor` alone, so the slot still belongs to its editor. The generations and
// the token request id go back to their unset values, so that nothing recorded for the old server
// is taken as done for the next one.
void _clear_binding_server(Editor_Binding& b) {
    _free_str(b.uri);
    _free_str(b.server);
    b.synced_generation = -1;
    b.tokens_generation = -1;
    b.tokens_request_id = 0;
    b.unsendable_generation = -1;
    b.unsendable_reported = false;
}

// The first matching row wins, and an override row carries a single language, so it displaces the
// built-in server for that language only. Empty when no row serves the language.
std::string_view config_for_language(std::string_view language_id) {
    if (language_id.empty()) return {};
    _sync_overrides();
    for (const Server_Config& row : override_servers)
        if (serves(row, language_id)) return row.name;
    for (const Server_Config& row : builtin_servers())
        if (serves(row, language_id)) return row.name;
    return {};
}

// An override that reuses a built-in name hides the built-in row here: with an override named
// "clangd" for "c", this returns that row even if the name was found through "cpp".
const Server_Config* config_by_name(std::string_view name) {
    _sync_overrides();
    for (const Server_Config& row : override_servers)
        if (row.name == name) return &row;
    for (const Server_Config& row : builtin_servers())
        if (row.name == name) return &row;
    return nullptr;
}

// A name already in the table gets its existing entry back and the client passed in is not stored,
// so replacing a client takes a server_unregister first. Null for a missing client or name, or
// when the table is full.
Server_Entry* server_register(const char* name, Client* client) {
    if (!client || !name || !*name) return nullptr;
    std::string_view key(name);
    for (Server_Entry& e : servers)
        if (e.used && e.name == key) return &e;
    for (Server_Entry& e : servers) {
        if (e.used) continue;
        e = Server_Entry{};
        e.used = true;
        e.name = std::pmr::string(key, app_memory::pool_resource());
        e.client = client;
        return &e;
    }
    char text[512];
    std::snprintf(text, sizeof text, "server_register: table full (%d); %s not registered",
                  int(server_capacity), name);
    elog::write(elog::Level::Error, "core/lsp", text);
    return nullptr;
}

// Resets the entry without calling destroy on its client. The bindings are searched even if no
// entry had the name. `name` must not point into the entry's own string, because that is wiped
// before the bindings are compared with it.
void server_unregister(const char* name) {
    if (!name) return;
    std::string_view key(name);
    for (Server_Entry& e : servers) {
        if (e.used && e.name == key) {
            e = Server_Entry{};
            server_limit_warned = false;
            break;
        }
    }
    for (Editor_Binding& b : editor_bindings) {
        if (!b.used || b.server != key) continue;
        _clear_binding_server(b);
        if (b.editor) {
            b.editor->sem_tokens.clear();
            b.editor->sem_tokens_version = 0;
        }
    }
}

// Goes from editor to binding to entry, and the editor's first used binding decides. Null also
// covers a server that is registered but not Ready, so a result can be used without checking the
// state again.
Server_Entry* server_for_editor(const editor::Editor* ed) {
    if (!ed) return nullptr;
    for (Editor_Binding& b : editor_bindings) {
        if (!b.used || b.editor != ed) continue;
        if (b.uri.empty() || b.server.empty()) return nullptr;
        for (Server_Entry& e : servers)
            if (e.used && e.name == b.server)
                return e.client && e.client->state == State::Ready ? &e : nullptr;
        return nullptr;
    }
    return nullptr;
}

size_t servers_in_use() {
    size_t n = 0;
    for (const Server_Entry& e : servers) n += e.used;
    return n;
}

// A repeated failure replaces the reason kept for that name. Once server_capacity names are listed
// a new one is dropped, while those already there can still be updated.
void note_start_failure(std::string_view name, std::string_view reason) {
    reason = reason.substr(0, start_failure_reason_cap);
    for (Start_Failure& f : start_failures)
        if (f.name == name) {
            f.reason = reason;
            return;
        }
    if (start_failures.size() < server_capacity)
        start_failures.push_back({std::string(name), std::string(reason)});
}

namespace {

// Adds nothing while LSP is off. With one failure of "zls" for the reason "not found", the line
// "lsp: off" would stay as it is, but an enabled one gains "; zls not started: not found".
std::string with_start_failures(std::string line) {
    if (!enabled) return line;
    for (const Start_Failure& f : start_failures) {
        line += "; ";
        line += f.name;
        line += " not started: ";
        line += f.reason;
    }
    return line;
}

} // namespace

std::string status_line() {
    if (servers_in_use() == 0)
        return with_start_failures(enabled ? "lsp: enabled (no server spawned yet)" : "lsp: off");
    std::string line = "lsp: ";
    bool first = true;
    for (const Server_Entry& e : servers) {
        if (!e.used) continue;
        if (!first) line += "; ";
        first = false;
        line += e.name.empty() ? std::string("?") : std::string(e.name);
        line += ' ';
        std::string s = status_string(e.client);
        std::string_view rest = s;
        // The line already opens with "lsp: ", so a client's own prefix is cut: "lsp: ready" from
        // an entry named "zls" becomes "zls ready". `rest` views `s`, which must live until it has
        // been appended.
        if (rest.substr(0, 5) == "lsp: ") rest.remove_prefix(5);
        line += rest.empty() ? std::string_view("?") : rest;
    }
    return with_start_failures(std::move(line));
}

} // namespace lsp
