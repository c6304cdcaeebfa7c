/*
 * Holds back pane-changing requests until the UI thread is between events. Pushed entries gather
 * in one queue, and a wake-up is posted only while none is pending. The later tick takes the whole
 * batch, runs each command against its editor or closes a tab, and reports a command's outcome
 * through the entry's callback. A tick without an action handler leaves the queue as it is. The
 * globals have no lock, so all of this belongs to one thread.
 */
#include "core/api/queue.h"

#include <vector>

#include "core/editor/commands.h"
#include "core/editor/run_command.h"
#include "core/host/pane_actions.h"
#include "core/app_memory/app_memory.h"
#include "core/buffer/scratch.h"
#include "core/editor/editor.h"
#include "core/editor/undo.h"
#include "core/panetree/panetree.h"

namespace api {

void (*wake_hook)(void (*procedure)(void* param)) = nullptr;
void (*handle_action_hook)(editor::Editor* e, editor::Action action) = nullptr;
void (*repaint_hook)() = nullptr;

namespace {

std::vector<Queue_Entry>* g_queue = nullptr;
bool g_wake_posted = false;
bool g_running = false;

std::vector<Queue_Entry>* fresh_queue() {
    auto* q = new std::vector<Queue_Entry>();
    q->reserve(8);
    return q;
}

} // namespace

size_t queued_count() {
    return g_queue ? g_queue->size() : 0;
}

bool wake_posted() {
    return g_wake_posted;
}

void _push(Queue_Entry entry) {
    if (!g_queue) g_queue = fresh_queue();
    g_queue->push_back(std::move(entry));
    if (!g_wake_posted && wake_hook) {
        g_wake_posted = true;
        wake_hook(tick_callback);
    }
}

void tick_callback(void*) {
    app_memory::initialize(1024);
    tick();
}

void tick() {
    // Cleared before the early return, so a push after an idle tick can post a new wake-up.
    g_wake_posted = false;
    if (g_running || !handle_action_hook || !g_queue || g_queue->empty()) return;
    g_running = true;
    // The batch is detached first: a callback that pushes while it runs appends to the fresh
    // queue, so this loop's iterators stay valid and the new entry waits for the next tick.
    std::vector<Queue_Entry>* batch = g_queue;
    g_queue = fresh_queue();
    for (Queue_Entry& entry : *batch) {
        buffer::Scratch_Scope scope;
        if (entry.kind == Queue_Kind::Run_Command) {
            Outcome out;
            // The pointer may be stale, so it is looked up among the open panes before its id is
            // read; the id tells a new editor at a reused address from the old one.
            editor::Editor* e = entry.editor;
            if (e && entry.editor_id != 0 && panetree::editor_is_open(e) &&
                e->id == entry.editor_id)
                out = run_command_now(e, entry.command);
            else
                out.error = "the pane closed before the command ran";
            if (entry.on_done) entry.on_done(entry.user_data, &out.result, &out.error);
            std::string().swap(entry.command);
        } else if (panetree::state && panetree::state->tab_count > 1) {
            host::apply_pane_action(editor::Action::TabClose);
        }
    }
    if (repaint_hook) repaint_hook();
    delete batch;
    g_running = false;
}

Outcome run_command_now(editor::Editor* e, std::string_view command) {
    // Saved now because the command can close this editor, after which e must not be read.
    int64_t id = e->id;
    e->status.clear();
    buffer::Rope_Tag before = editor::editor_begin_edit(e);
    panetree::Open_Note ran_in(e);
    editor::Action action = editor::run_command(e, command);
    // A command that replaced every pane (a project switch) took this one with it.
    if (!ran_in.closed()) {
        editor::editor_end_edit(e, before);
        if (e->edit_depth == 0) e->arena.rewind(0);
    } else {
        action = editor::Action::None;
    }
    action = host::apply_pane_action(action);
    bool open = panetree::editor_is_open(e) && e->id == id;
    if (id != 0 && open && action != editor::Action::None && handle_action_hook)
        handle_action_hook(e, action);
    open = panetree::editor_is_open(e) && e->id == id;
    std::span<Field> f = temp_fields(1);
    if (!open) {
        f[0] = {"status", Value::string("")};
        return {Value::object(f), {}};
    }
    std::string_view status = temp_copy(e->status.view());
    // A status such as "E: unknown command ':nope'" becomes the error, with a nil result.
    if (status.size() >= 2 && status.starts_with("E:")) return {Value::nil(), status};
    f[0] = {"status", Value::string(status)};
    return {Value::object(f), {}};
}

} // namespace api
