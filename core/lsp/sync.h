#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

#include "core/lsp/client.h"

namespace editor {
struct Editor;
}

// Keeps each server's copy of the active tab's documents equal to the editors' text: didOpen the
// first time, didChange with the whole text when it changed, didClose when the last editor of a
// document goes. Versions count per URI. Messages are only queued in the clients; the caller
// flushes them. UI thread only.
namespace lsp {

// A didOpen or didChange waits while its server has more than this much unsent (queued in the
// client and in the host's writer); whole-text sync sends the latest text on a later pass.
constexpr int64_t sync_backlog_limit = int64_t(1) << 20;
// What the host's writer accepts at most; a document whose message would be larger is not sent.
constexpr int64_t sync_message_limit = 0x800000;

// The host's bytes written to the client's server and not yet taken by it; empty counts 0.
extern int64_t (*unsent_bytes_hook)(const Client* client);
// The last pass held a document back because its server had too much unsent.
extern bool sync_held_back;

void sync_buffer();
void close_editor(editor::Editor* e);
void did_close(Client* client, std::string_view path);
int64_t _doc_version_bump(std::string_view uri);
void _doc_version_drop(std::string_view uri);
// The last version sent for the URI; 0 when none.
int64_t _doc_version(std::string_view uri);
void shutdown_globals();

// The editor's whole text, its lines joined by LF; empty without text.
std::pmr::string _editor_content(const editor::Editor* e, std::pmr::memory_resource* memory);
// The editors of the active tab's leaves, group by group in tree order (at most out.size()).
size_t _active_tab_editors(std::span<editor::Editor*> out);
// Text in brackets ("[references]", "[diff] a.c") names no file.
bool _is_pseudo_name(std::string_view path);
// The editor's path with a pseudo-buffer name counted as none.
std::string_view _editor_file_path(const editor::Editor* e);

} // namespace lsp
