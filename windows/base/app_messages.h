#pragma once
#include <cstdint>

namespace editor {
struct Editor;
}

// The records worker threads hand to the UI thread with their messages. The poster allocates each
// record and every buffer it points to with app_memory::c_malloc; once posted, the UI thread owns
// all of it. A message without a handler is still released whole by free_app_payload
// (workers/payloads.h).
namespace windows {

// WM_APP+5 (flutter or dart run): one chunk of a child's stdout. WM_APP+3 carries a Dbg_Chunk.
struct Output_Chunk_Msg {
    char* bytes;
    int32_t length;
    uint64_t generation; // of the run that read it
};

// WM_APP+7: one reassembled message of the VM-service connection of that generation.
struct Vm_Message_Msg {
    char* bytes;
    int32_t length;
    int64_t generation;
};

// WM_APP+11: one chunk of a chat agent's stdout.
struct Chat_Output_Msg {
    editor::Editor* pane;
    char* bytes;
    int32_t length;
};

// WM_APP+12: the chat agent's stdout ended.
struct Chat_Exit_Msg {
    editor::Editor* pane;
    int32_t exit_code;   // -1 when unknown
    int32_t stop;        // the slot's stop request was set
    uint64_t generation; // of the record that started the agent
};

// WM_APP+13: one permission-hook request; the hook client waits on the pipe for its answer.
struct Hook_Request_Msg {
    editor::Editor* pane;
    int pipe; // the connected client's descriptor, answered and closed by the handler
    char* request;
};

// WM_APP+14: the answer to an inline-suggestion request.
struct Ghost_Result_Msg {
    int64_t editor_id;
    editor::Editor* editor;
    int64_t edit_generation;
    char* output; // may be nil
};

// WM_APP+15 and +16 are the shell sessions' (shell_proc.h).

} // namespace windows
