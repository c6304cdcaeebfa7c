#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/lsp/client.h"

namespace editor {
struct Editor;
}

// Which server serves which language (the built-in table shadowed by the user's overrides), the
// registry of running servers and the per-editor bindings. UI thread only.
namespace lsp {

struct Server_Config {
    std::string_view name;
    std::string_view command;
    std::vector<std::string_view> args;
    std::vector<std::string_view> languages;
    // The server would run the TypeScript of the workspace it is given when there is one: it is
    // told the tsserver of the TypeScript installed beside it instead, and is not started
    // without one.
    bool own_typescript = false;
    // The server runs the workspace's Rust toolchain when its toolchain file names one by path,
    // and the workspace's build scripts, procedural macros and the programs its cargo
    // configuration names: it is not started under such a toolchain file, and is started with
    // those turned off.
    bool own_rust_toolchain = false;
};

const std::vector<Server_Config>& builtin_servers();
// Rows view the strings of the editor's override list.
extern std::vector<Server_Config> override_servers;
extern int64_t overrides_generation;

struct Server_Entry {
    bool used = false;
    std::pmr::string name;
    Client* client = nullptr;
    int64_t completion_id = 0;
    editor::Editor* completion_editor = nullptr;
    editor::Editor* symbols_editor = nullptr;
    int64_t signature_id = 0;
    editor::Editor* signature_editor = nullptr;
    int64_t references_id = 0;
    int64_t symbols_id = 0;
    int64_t workspace_symbols_id = 0;
};

constexpr size_t server_capacity = 16;
constexpr size_t binding_capacity = 64;

extern std::array<Server_Entry, server_capacity> servers;
extern bool server_limit_warned;

struct Editor_Binding {
    bool used = false;
    editor::Editor* editor = nullptr;
    std::pmr::string uri;
    std::pmr::string server;
    int64_t synced_generation = -1;
    int64_t tokens_generation = -1;
    int64_t tokens_request_id = 0;
    // The change counter of a text too large to send: nothing is tried again until it changes.
    int64_t unsendable_generation = -1;
    // The document was reported too large: said once, not again after every key, until a text of
    // it is sent or the binding takes another document.
    bool unsendable_reported = false;
};

extern std::array<Editor_Binding, binding_capacity> editor_bindings;
extern bool enabled;

void _sync_overrides();
// Empty when no server serves the language id.
std::string_view config_for_language(std::string_view language_id);
const Server_Config* config_by_name(std::string_view name);

// Unbinds the binding from its document and server (the binding stays its editor's).
void _clear_binding_server(Editor_Binding& b);

Server_Entry* server_register(const char* name, Client* client);
void server_unregister(const char* name);
Server_Entry* server_for_editor(const editor::Editor* e);
// Entries in use.
size_t servers_in_use();

// A server the last start pass needed and could not start, with the reason: `:lsp` names it
// until a pass starts it, no longer needs it, or LSP is switched off.
struct Start_Failure {
    std::string name;
    std::string reason;
};
constexpr size_t start_failure_reason_cap = 200;
extern std::vector<Start_Failure> start_failures;
// Replaces the reason of a name already noted; at most server_capacity names are kept.
void note_start_failure(std::string_view name, std::string_view reason);

// The `:lsp` status line.
std::string status_line();

} // namespace lsp
