#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The permission hook of an agent row that asks for one: the hook program's settings file, the
// private socket the editor serves for the chat, the server thread, the UI thread's handling of
// a request and the verdicts written back.
namespace windows {

struct Chat_Proc;

// The hook program's path, or empty when it is not found.
std::string chat_hook_program_path();
// The settings text naming the hook program; empty when it cannot be built.
std::string editor_chat_settings_json(std::string_view hook_program_path);
// Writes the settings file into the record's settings_path. 0 written, -1 failed.
int editor_chat_settings_file(Chat_Proc& r, std::string_view settings_text);
// At exit: deletes the settings file of every record.
void chat_settings_cleanup();
// Makes the socket name, the first listening socket and the server thread. 0 or -1.
int chat_hook_start(Chat_Proc& r);
// A listening socket at `name`, or -1.
int chat_hook_pipe_create(const char* name);
void chat_hook_server_thread(Chat_Proc& r);
// How long a connected client has to send its whole request before it is dropped.
extern std::atomic<int64_t> _hook_request_limit_ms;
// WM_APP+13 (a Hook_Request_Msg, freed here).
void chat_hook_request(uintptr_t payload);
// Answers a waiting request "allow\n" and re-arms.
void chat_hook_answer_allow(Chat_Proc& r);
// Writes `line` to the waiting request, closes it, clears the session's pending flags, closes
// the server thread's handle and re-arms. Nothing when no request waits.
void chat_hook_answer(Chat_Proc& r, std::string_view line);
// The hook part of freeing a record: a waiting request is denied "session closed", the server
// thread is woken and waited for (2 s at most), the listening socket is closed.
void chat_hook_close(Chat_Proc& r);

} // namespace windows
