// The per-pass protocol step: decided and closed proposals are answered, a pending ":mention" is
// sent, and WebSocket clients hear of each change of the user's selection.
#include "core/api/ops.h"
#include "core/api/value.h"
#include "core/editor/editor.h"
#include "core/mcp/proposals.h"
#include "core/mcp/protocol.h"
#include "core/mcp/tools.h"
#include "core/panetree/panetree.h"

namespace mcp {

Selection_Key last_selection;

namespace {

// The cut of the selected text a notification carries.
constexpr int64_t notify_text_max = 262144;

Selection_Key key_of(editor::Editor* e) {
    Selection_Key k;
    k.editor = e;
    k.text_version = e->edit_count;
    k.mode = e->mode;
    k.anchor_line = e->visual_anchor_line;
    k.anchor_column = e->visual_anchor_col;
    k.cursor_line = e->cursor ? e->cursor->line : 0;
    k.cursor_column = e->cursor ? e->cursor->col : 0;
    return k;
}

void selection_step() {
    editor::Editor* e = api::focused_editor();
    if (!e || !api::is_file_pane(e)) return;
    latest_selection = {e, e->id};
    bool any_ws = false;
    for (const Client& c : _init()) any_ws = any_ws || c.is_websocket;
    if (!any_ws) return;
    Selection_Key k = key_of(e);
    if (k == last_selection && !ide_connected) return;
    last_selection = k;
    ide_connected = false;
    std::pmr::string params = selection_json(selection_snapshot(e, notify_text_max), true);
    std::pmr::string note = notification_json("selection_changed", params);
    for (const Client& c : _init())
        if (c.is_websocket && send_hook) send_hook(c.conn_id, note);
}

} // namespace

void tick() {
    std::vector<Proposal>& list = _proposals();
    for (size_t k = list.size(); k-- > 0;) {
        if (k >= list.size()) continue;
        const Proposal& p = list[k];
        bool gone = p.editor_id == 0 || !panetree::editor_is_open(p.editor) ||
                    p.editor->id != p.editor_id || p.editor->proposal_id != p.proposal_id;
        uint8_t verdict = gone ? 2 : p.editor->proposal_verdict;
        if (verdict != 0) complete_call(k, verdict, true);
    }
    _mention();
    selection_step();
}

} // namespace mcp
