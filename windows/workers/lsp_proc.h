#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/process.h"
#include "windows/base/post.h"
#include "windows/workers/stdin_writer.h"

namespace editor {
struct Editor;
}
namespace lsp {
struct Client;
struct Inbound;
struct Inbound_Message;
} // namespace lsp

// The language-server processes: one slot per running server with its stdin writer, a stdout
// reader that reads whole messages and posts them to the UI thread and a stderr reader that logs.
// Everything but the reader threads runs on the UI thread.
namespace windows {

struct Lsp_Proc_Slot {
    uint8_t used = 0;
    // A thread of this slot did not end in time: the slot stays in use and is never reused.
    uint8_t abandoned = 0;
    char* name = nullptr; // pool copy, NUL-terminated
    lsp::Client* client = nullptr;
    platform::process::Child process;
    Stdin_Writer writer;
    platform::process::Reader reader; // stdout, posts wm_lsp_output
    lsp::Inbound* inbound = nullptr;  // the stdout reader's own: messages read off the UI thread
    platform::process::Reader err_reader; // stderr, into the log
    std::string err_line;                 // the stderr reader's unfinished line
    Post_Target window;
    // Tells this start's output from that of an earlier server of the same name whose messages
    // are still queued.
    uint64_t generation = 0;
};

constexpr size_t lsp_slot_count = 16;
extern std::array<Lsp_Proc_Slot, lsp_slot_count> lsp_slots;

// How long stopping waits: queue drain, process exit, each thread. Tests shorten them.
struct Lsp_Stop_Waits {
    int64_t drain_ms = 500;
    int64_t exit_ms = 200;
    int64_t join_ms = 2000;
};
extern Lsp_Stop_Waits lsp_stop_waits;

// The wm_lsp_output payload, from the pool: the messages one read of the server's output
// completed, framed, parsed and (notifications) decoded on the reader thread. The UI thread
// applies them and frees the record with lsp_free_output.
struct Lsp_Output {
    char* name;
    lsp::Inbound_Message* messages;
    uint64_t generation;
};
void lsp_free_output(Lsp_Output* payload);

Lsp_Proc_Slot* lsp_slot_alloc();
void lsp_ensure_servers(const Post_Target& window);
void lsp_pump(const Post_Target& window);
// Hands every outbound byte of every live slot's client to its writer.
void lsp_flush_all();
// The wm_lsp_output handler; owns and frees the payload.
void lsp_on_server_output(Lsp_Output* payload);
// The wm_lsp_end handler (the caller frees the name): stops the server when the end is that of
// the running start of the name, not of an earlier one.
void lsp_on_server_end(const char* name, uint64_t generation);
// The orderly stop of one server.
void lsp_stop_server(const char* name);
void lsp_slot_stop(Lsp_Proc_Slot* slot);
void lsp_stop_all();

// Bytes handed to the client's stdin writer and not yet written.
int64_t lsp_unsent_bytes(const lsp::Client* client);
// Whether a ready language server serves the editor (the context menu asks).
bool editor_has_lsp(editor::Editor* e);

char* pool_strdup(const char* text);
// nullptr for a nil editor, a pseudo-buffer name or when the pool refuses.
char* lsp_editor_path_cstring(const editor::Editor* e);

} // namespace windows
