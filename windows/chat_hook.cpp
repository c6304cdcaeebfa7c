/*
 * Starts no hook: the calls that would set one up give an empty string or -1, while those that end
 * one still release the descriptors, the thread and the message they are handed.
 */
#include "windows/chat_hook.h"

#include <unistd.h>

#include "windows/app_messages.h"
#include "windows/chat_proc.h"
#include "windows/message_window.h"

// No agent row asks for the hook yet: these keep a record without a hook consistent.
namespace windows {

std::string chat_hook_program_path() {
    return {};
}

std::string editor_chat_settings_json(std::string_view) {
    return {};
}

int editor_chat_settings_file(Chat_Proc& r, std::string_view) {
    // Cleared along with the failure, so the record does not go on naming a settings file.
    r.settings_path[0] = '\0';
    return -1;
}

void chat_settings_cleanup() {}

int chat_hook_start(Chat_Proc&) {
    return -1;
}

int chat_hook_pipe_create(const char*) {
    return -1;
}

void chat_hook_server_thread(Chat_Proc&) {}

void chat_hook_request(uintptr_t payload) {
    auto* m = reinterpret_cast<Hook_Request_Msg*>(payload);
    if (!m) return;
    // A negative pipe means there is none. The descriptor is closed first, as its number is lost
    // once the payload is freed.
    if (m->pipe >= 0) ::close(m->pipe);
    free_app_payload(WM_APP + 13, m);
}

void chat_hook_answer(Chat_Proc& r, std::string_view) {
    platform::process::close_fd(r.hook_pending);
}

void chat_hook_answer_allow(Chat_Proc& r) {
    chat_hook_answer(r, "allow\n");
}

void chat_hook_close(Chat_Proc& r) {
    platform::process::close_fd(r.hook_pending);
    chat_thread_close(r.hook_thread);
    platform::process::close_fd(r.hook_pipe);
}

} // namespace windows
