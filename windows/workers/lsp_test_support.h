/*
 * Messages posted to `queue` wait there until dispatch_for() pops them on the calling thread and
 * routes each by its id to a language-server handler. A test opens editors, calls pump() to give
 * the servers the queue's target, then runs dispatch_for() with a condition built on the lookups
 * by name below. The host sets process-wide state, such as the pane tree pointer and the enabled
 * flag, so two hosts must not be alive at once.
 */
#pragma once
// A headless host for the language-server processes: a pane tree with one tab, editors with
// paths, and a loop that hands the posted messages to their handlers as the UI thread would.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/process_settings.h"
#include "core/editor/status.h"
#include "core/lsp/client.h"
#include "core/lsp/registry.h"
#include "core/lsp/sync.h"
#include "core/panetree/panetree.h"
#include "windows/workers/lsp_proc.h"
#include "windows/workers/test_post_queue.h"

namespace windows::testing {

struct Lsp_Host {
    Post_Queue queue;
    panetree::Pane_Tree tree;
    panetree::Pane leaf;
    // Owned by the host: open() creates them and the destructor destroys them, while `leaf` lists
    // the same pointers.
    std::vector<editor::Editor*> editors;
    std::vector<intptr_t> writer_failures; // wParam tags of wm_writer_failed

    Lsp_Host() {
        tree.tabs[0].root = &leaf;
        tree.tabs[0].focus = &leaf;
        panetree::state = &tree;
        lsp::enabled = true;
        lsp_stop_waits = Lsp_Stop_Waits{};
        editor::status_popups = editor::Status_Popups{};
    }
    ~Lsp_Host() {
        lsp_stop_all();
        // The condition never holds, so the full 50 ms go to messages still queued after the stop,
        // while the editors and the tree they may refer to exist.
        dispatch_for(50, [] { return false; });
        for (editor::Editor* e : editors) {
            lsp::close_editor(e);
            editor::editor_destroy(e);
        }
        lsp::shutdown_globals();
        panetree::state = nullptr;
        // Walks a copy, since clearing an override changes the list it came from.
        for (auto& o : std::vector<editor::Lsp_Server_Override>(
                 editor::lsp_server_overrides().begin(), editor::lsp_server_overrides().end()))
            editor::lsp_server_override_clear(o.language);
        lsp::server_limit_warned = false;
        lsp::enabled = false;
    }

    editor::Editor* open(const std::string& path, std::string_view text = "int x;\n") {
        editor::Editor* e = editor::editor_create();
        editor::editor_set_content(e, text, path);
        editors.push_back(e);
        leaf.editors[size_t(leaf.count++)] = e;
        return e;
    }

    void pump() { lsp_pump(queue.target()); }

    void dispatch(const Posted& m) {
        if (m.message == wm_lsp_output) {
            lsp_on_server_output(reinterpret_cast<Lsp_Output*>(m.lparam));
        } else if (m.message == wm_lsp_end) {
            char* name = reinterpret_cast<char*>(m.lparam);
            lsp_on_server_end(name, uint64_t(m.wparam));
            // The message owns the name, so it is freed only once the handler has returned.
            app_memory::c_free(name);
        } else if (m.message == wm_writer_failed) {
            writer_failures.push_back(intptr_t(m.wparam));
        }
    }

    // Handles posted messages until `done` holds or `ms` pass; true when it held.
    bool dispatch_for(int ms, const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            Posted m;
            // Waits at most 20 ms at a time, so `done` is tested again even when no message
            // arrives; with 7 ms left it waits 7.
            if (queue.pop(m, int(std::min<int64_t>(left.count(), 20)))) dispatch(m);
        }
        return true;
    }
};

inline Lsp_Proc_Slot* slot_named(std::string_view name) {
    for (Lsp_Proc_Slot& s : lsp_slots)
        if (s.used && !s.abandoned && s.name && name == s.name) return &s;
    return nullptr;
}

inline lsp::Client* client_named(std::string_view name) {
    Lsp_Proc_Slot* s = slot_named(name);
    return s ? s->client : nullptr;
}

inline bool ready(std::string_view name) {
    lsp::Client* c = client_named(name);
    return c && c->state == lsp::State::Ready;
}

inline bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process; an exited child counts as present
    // until it is reaped.
    return kill(pid, 0) != 0;
}

} // namespace windows::testing
