#include "windows/workers/payloads.h"

#include "core/app_memory/app_memory.h"
#include "core/debug/inbound.h"
#include "windows/base/app_messages.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/chat_ghost.h"
#include "windows/workers/chat_hook.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/flutter_proc.h"
#include "windows/workers/lsp_proc.h"
#include "windows/workers/shell_proc.h"

namespace windows {

namespace {

template <class Record> Record* as(void* payload) {
    return static_cast<Record*>(payload);
}

} // namespace

void free_app_payload(uint32_t msg, void* payload) {
    if (!payload) return;
    using app_memory::c_free;
    switch (msg - WM_APP) {
    case 1: lsp_free_output(as<Lsp_Output>(payload)); return;
    case 3: debug::decoded_free(as<Dbg_Chunk>(payload)->message); break;
    case 5: c_free(as<Output_Chunk_Msg>(payload)->bytes); break;
    case 7: c_free(as<Vm_Message_Msg>(payload)->bytes); break;
    case 9: fp_free_enum_result(as<Flutter_Enum_Result>(payload)); return;
    case 11: c_free(as<Chat_Output_Msg>(payload)->bytes); break;
    case 13: c_free(as<Hook_Request_Msg>(payload)->request); break;
    case 14: c_free(as<Ghost_Result_Msg>(payload)->output); break;
    case 15: c_free(as<Shell_Output_Message>(payload)->bytes); break;
    // These carry a number, not a record (an end of output, a generation, an error code), or a
    // fixed job slot that its handler empties.
    case 4:
    case 6:
    case 8:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return;
    default: break; // +2 is the name itself; +12 and +16 hold no buffer
    }
    c_free(payload);
}

} // namespace windows
