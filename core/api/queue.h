#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/api/ops.h"
#include "core/editor/commands.h"

// Requests from scripts and plugins that would change panes under code still running: queued, and
// run by the UI thread once the current event has been handled. UI thread only.
namespace api {

enum class Queue_Kind : int32_t { Run_Command = 0, Close_Tab = 1 };

struct Queue_Entry {
    Queue_Kind kind = Queue_Kind::Run_Command;
    editor::Editor* editor = nullptr;
    int64_t editor_id = 0;
    std::string command;
    On_Done on_done = nullptr;
    void* user_data = nullptr;
};

// Posts a wake-up that later calls the procedure on the UI thread (the host's post_api_drain).
extern void (*wake_hook)(void (*procedure)(void* param));
// Carries out an action the core hands back for a pane (the host's action handler).
extern void (*handle_action_hook)(editor::Editor* e, editor::Action action);
// Asks for a redraw.
extern void (*repaint_hook)();

void _push(Queue_Entry entry);
void tick();
void tick_callback(void* param);
Outcome run_command_now(editor::Editor* e, std::string_view command);

// Entries waiting for the next tick (for tests).
size_t queued_count();
bool wake_posted();

} // namespace api
