/*
 * Feeds one posted piece of agent output to the parser of its pane's session, then pumps the
 * session and asks for a repaint.
 */
#include "windows/chat_output.h"

#include <string_view>

#include "core/app_memory/app_memory.h"
#include "core/chat/pump.h"
#include "core/chat/session.h"
#include "windows/app_messages.h"
#include "windows/message_window.h"

namespace windows {

void on_chat_output(uintptr_t payload) {
    auto* m = reinterpret_cast<Chat_Output_Msg*>(payload);
    if (!m) return;
    chat::Session* s = chat::session_find(m->pane);
    if (s && m->bytes && m->length > 0) {
        chat::parser_feed(s->parser, std::string_view(m->bytes, size_t(m->length)));
        chat::session_pump(s);
        request_repaint();
    }
    // Reached with or without a session, since the handler owns both blocks.
    app_memory::c_free(m->bytes);
    app_memory::c_free(m);
}

} // namespace windows
