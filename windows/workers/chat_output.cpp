/*
 * Takes one chunk of agent output from its message to the transcript: the pane leads to the chat
 * and its session, the parser gets the bytes, and the pump writes the result and queues replies
 * for the writer.
 */
#include "windows/workers/chat_output.h"

#include <string_view>

#include "core/app_memory/app_memory.h"
#include "core/chat/pump.h"
#include "core/chat/session.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/chat_proc.h"
#include "windows/workers/stdin_writer.h"

namespace windows {

void on_chat_output(uintptr_t payload) {
    auto* m = reinterpret_cast<Chat_Output_Msg*>(payload);
    if (!m) return;
    // A pane that loaded another buffer meanwhile gets none of its agent's bytes.
    chat_proc_drop_replaced();
    Chat_Proc* r = chat_proc_slot_for_pane(m->pane);
    // A session is looked up only when there is a record, so r is not null wherever s is set.
    chat::Session* s = r ? chat::session_find(m->pane) : nullptr;
    if (r) r->app = &app;
    if (s && s->in_use) {
        const bool was_streaming = s->streaming;
        if (m->bytes && m->length > 0) {
            chat::parser_feed(s->parser, std::string_view(m->bytes, size_t(m->length)));
            chat::session_pump(s);
        }
        if (r->writer) chat_hand_to_writer(*r, chat::pop_outbound(s));
        // This chunk started or ended a turn, so the stop deadline no longer applies.
        if (s->streaming != was_streaming) {
            r->stop_deadline = 0;
            chat_proc_flush(*r);
            chat_poll_disarm_when_idle();
        }
    }
    if (r) request_repaint();
    app_memory::c_free(m->bytes);
    app_memory::c_free(m);
}

} // namespace windows
