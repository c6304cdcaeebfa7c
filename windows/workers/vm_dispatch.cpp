// The UI-thread side of the VM-service connection's messages: each text goes to the VM client,
// whose debug client then becomes the debugger's session and has its events drained; whatever
// the client queued leaves with one flush.
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/session.h"
#include "core/flutter/vm_client.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/post.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/payloads.h"
#include "windows/workers/vm_connection.h"

namespace windows {

void fp_on_vm_message(App& app, Vm_Message_Msg* message) {
    if (!message) return;
    if (message->generation != vm_generation) {
        free_app_payload(wm_vm_message, message);
        return;
    }
    Vm_Connection* conn = app.vm;
    if (conn) {
        if (conn->client && message->length > 0)
            flutter::vm_feed(conn->client, {message->bytes, size_t(message->length)});
        free_app_payload(wm_vm_message, message);
        if (debug::Client* d = conn->debug) {
            // Registering stashes the output of the session it replaces.
            if (debug::session != d) debug::session_register(d);
            debug::drain_events();
        }
    } else {
        free_app_payload(wm_vm_message, message);
    }
    fp_vm_flush(app);
    debug::refresh_panes();
    dbg_status_if_changed();
    request_repaint();
}

void fp_vm_set_exception_mode(App& app, std::string_view mode) {
    if (!app.vm || !app.vm->client) return;
    flutter::vm_set_exception_mode(app.vm->client, mode);
    fp_vm_flush(app);
}

bool fp_vm_reload_sources(App& app) {
    if (!app.vm || !app.vm->client || !flutter::vm_reload_sources(app.vm->client)) return false;
    fp_vm_flush(app);
    return true;
}

} // namespace windows
