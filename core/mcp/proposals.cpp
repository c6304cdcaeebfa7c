/*
 * Shows an agent's proposed file text as a diff in a new tab and answers the agent once the
 * proposal is settled. _tool_open_diff queues a Proposal and marks the call deferred, so no reply
 * goes out then; complete_call later takes the entry off the list, applies and saves the text if
 * accepted, closes the pane and sends the reply under the stored request id. Completing an entry
 * shrinks the shared list, so loops that do it run from the back. _mention is separate: it tells
 * websocket clients which file and lines the user points at.
 */
#include "core/mcp/proposals.h"

#include <boost/json.hpp>

#include "core/api/ops.h"
#include "core/api/value.h"
#include "core/buffer/rope.h"
#include "core/editor/cmd_files.h"
#include "core/editor/diff_view.h"
#include "core/editor/editor.h"
#include "core/editor/operators.h"
#include "core/editor/status.h"
#include "core/gitdiff/gitdiff.h"
#include "core/mcp/protocol.h"
#include "core/mcp/tools.h"
#include "core/mcp/tools_internal.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/sysfs/sysfs.h"
#include "platform/fs.h"

namespace mcp {

std::vector<Proposal>* proposals = nullptr;
// Raised before use, so the first id is 1 and 0 is free to mean that an editor holds no proposal.
int32_t next_proposal_id = 0;

namespace {

constexpr int64_t popup_ms = 3000;

std::pmr::string text_of(const editor::Editor* e) {
    return buffer::rope_substring(e->rope, 0, buffer::rope_len(e->rope), api::temp());
}

// The focused editor is the only pane left: no float focused, the focused leaf holds only it, has
// no parent split, and there is one tab.
bool only_pane_left(const editor::Editor* e) {
    const panetree::Pane_Tree* t = panetree::state;
    if (!t || t->focused_float >= 0 || t->tab_count != 1) return false;
    const panetree::Pane* leaf = t->tabs[static_cast<size_t>(t->active_tab)].focus;
    return leaf && leaf->kind == panetree::Pane_Kind::Leaf && !leaf->parent && leaf->count == 1 &&
           leaf->editors[0] == e;
}

void say(editor::Editor* e, std::string_view text) {
    editor::editor_set_status(e, text);
    editor::status_popup_push(text, popup_ms);
}

struct Outcome {
    std::vector<std::pmr::string> content;
    bool is_error = false;
    bool saved = false;
};

Outcome accept(const Proposal& p) {
    Outcome out;
    auto failure = [&](std::string_view message) {
        out.content.assign(1, std::pmr::string(message, api::temp()));
        out.is_error = true;
        return out;
    };
    // Read from the pane now, so what is saved is what the pane holds at accept, not a stored copy
    // of what the agent sent.
    std::pmr::string text = text_of(p.editor);
    Opened target = open_editor(p.path, true);
    if (!target.editor) return failure(target.error);
    editor::Editor* t = target.editor;
    if (t->read_only) return failure(p.path + " is read-only");
    std::pmr::string current = text_of(t);
    bool changed = current != text;
    if (changed) {
        editor::Edit whole{0, static_cast<int64_t>(current.size()), text};
        if (!editor::editor_apply_edits(t, {&whole, 1}))
            return failure("could not apply the change");
    }
    if (!handle_action_hook) return failure("saving is not available here");
    if (changed || t->modified) handle_action_hook(t, editor::Action::SaveFile);
    // The outcome is read off the buffer: still modified after the save is taken as a failure, and
    // the status line supplies the reason.
    if (t->modified) {
        std::string m = "could not save " + p.path + ": " + std::string(t->status.view());
        return failure(m);
    }
    out.content.emplace_back("FILE_SAVED", api::temp());
    out.content.push_back(std::move(text));
    out.saved = true;
    return out;
}

} // namespace

std::vector<Proposal>& _proposals() {
    if (!proposals) proposals = new std::vector<Proposal>();
    return *proposals;
}

size_t proposal_count() {
    return proposals ? proposals->size() : 0;
}

void complete_call(size_t index, uint8_t verdict, bool send) {
    std::vector<Proposal>& list = _proposals();
    if (index >= list.size()) return;
    // Moved out and erased first, so p stays valid while panes close and nothing called below can
    // find the same proposal again.
    Proposal p = std::move(list[index]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    // The pointer may outlive its editor, so it is looked up among the open ones before its id is
    // read; the id then tells apart a new editor at the same address.
    const bool pane_ok =
        p.editor_id != 0 && panetree::editor_is_open(p.editor) && p.editor->id == p.editor_id;
    const bool own = pane_ok && p.editor->proposal_id == p.proposal_id;
    Outcome out;
    if (verdict == 1 && own) {
        out = accept(p);
    } else {
        out.content.emplace_back("DIFF_REJECTED", api::temp());
        out.content.emplace_back(p.tab_name, api::temp());
    }
    // Taken after accept, which may have opened the file, and before the proposal pane gets the
    // focus in order to be closed.
    editor::Editor* noted = api::focused_editor();
    const int64_t noted_id = noted ? noted->id : 0;
    if (own) {
        p.editor->proposal_id = 0;
        panetree::focus_editor_any_tab(p.editor);
        if (!only_pane_left(p.editor)) panetree::close_focused();
    }
    const bool to_file = out.saved || (verdict == 1 && !own);
    if (to_file) {
        if (editor::Editor* f = find_file_editor(p.path)) panetree::focus_editor_any_tab(f);
    } else if (noted && noted != p.editor && panetree::editor_is_open(noted) &&
               noted->id == noted_id) {
        panetree::focus_editor_any_tab(noted);
    }
    if (send && send_hook) {
        Call call(api::temp());
        call.is_error = out.is_error;
        for (std::pmr::string& s : out.content) call.content.push_back(std::move(s));
        send_hook(p.conn_id, result_reply(p.id_json, call_result_json(call)));
    }
}

void _close_proposals_named(std::string_view tab_name) {
    // Each completion erases an entry, so the walk goes down and tests k again in case more than
    // one went. tab_name must not point into the list.
    for (size_t k = _proposals().size(); k-- > 0;)
        if (k < _proposals().size() && _proposals()[k].tab_name == tab_name)
            complete_call(k, 2, true);
}

void _tool_open_diff(Call& call, const boost::json::object& args) {
    bool found = false;
    std::string_view file = _string_arg(args, "new_file_path", found);
    if (file.empty()) file = _string_arg(args, "old_file_path", found);
    if (file.empty()) return fail(call, "missing new_file_path");
    std::string_view contents = _string_arg(args, "new_file_contents", found);
    // Presence is tested, not length: empty contents are a proposal to empty the file.
    if (!found) return fail(call, "missing new_file_contents");
    std::string path = api::resolve_path(file);
    std::string tab_name(_string_arg(args, "tab_name", found));
    if (tab_name.empty()) tab_name = path;
    // An earlier proposal under the same name is answered as rejected before the new one takes its
    // place.
    _close_proposals_named(tab_name);
    std::pmr::string base(api::temp());
    // An open buffer wins over the disk, so the diff is against the user's unsaved text.
    if (editor::Editor* open = find_file_editor(path))
        base = text_of(open);
    else if (platform::fs::read_named_file(path, sysfs::max_open_file_bytes, base) !=
             platform::fs::Read_Error::None)
        base.clear(); // a new file, or one that cannot be read: everything is an addition
    editor::Editor* e = panetree::tab_new();
    if (!e) return fail(call, "too many tabs open");
    editor::editor_set_content(e, contents, "[proposal] " + path);
    e->proposal_id = ++next_proposal_id;
    e->proposal_verdict = 0;
    e->proposal_shown_tag = buffer::rope_tag(e->rope);
    e->modified = false;
    editor::inline_diff_set_base(e, editor::Diff_Base_Kind::Memory, "");
    e->diff_on = true;
    e->gitdiff.disabled = false;
    gitdiff::set_head(e->gitdiff, base);
    e->diff_dirty = true;
    say(e, "agent proposes this change \xE2\x80\x94 :accept to apply and save, :reject to discard");
    // The call is gone by the time the user decides, so its connection and id are copied here.
    _proposals().push_back(
        {e->proposal_id, call.conn_id, std::string(call.id_json), e, e->id, path, tab_name});
    call.deferred = true;
}

void _tool_close_tab(Call& call, const boost::json::object& args) {
    bool found = false;
    _close_proposals_named(_string_arg(args, "tab_name", found));
    text(call, "TAB_CLOSED");
}

void _tool_close_all_diff_tabs(Call& call, const boost::json::object&) {
    // Counted before the loop empties the list: two pending give CLOSED_2_DIFF_TABS, none gives
    // CLOSED_0_DIFF_TABS.
    const size_t n = _proposals().size();
    while (!_proposals().empty()) complete_call(_proposals().size() - 1, 2, true);
    text(call, api::temp_copy("CLOSED_" + std::to_string(n) + "_DIFF_TABS"));
}

void _mention() {
    editor::Editor* e = editor::pending_mention;
    if (!e) return;
    // Cleared before the checks, so a request that fails one is not tried again at the next tick.
    editor::pending_mention = nullptr;
    if (!panetree::editor_is_open(e)) return;
    if (!api::is_file_pane(e)) return say(e, "E: :mention needs a file pane");
    bool any_ws = false;
    for (const Client& c : _init()) any_ws = any_ws || c.is_websocket;
    if (!any_ws) return say(e, "E: no Claude Code connected \xE2\x80\x94 run /ide in claude");
    Selection_Snapshot s = selection_snapshot(e, 0);
    std::pmr::string params(api::temp());
    Json_Writer w{&params};
    params.push_back('{');
    put_string(w, "filePath", s.path);
    if (!s.is_empty) {
        int64_t end = s.end_line;
        if (s.end_character == 0 && s.end_line > s.start_line) end -= 1;
        put_int(w, "lineStart", s.start_line);
        put_int(w, "lineEnd", end);
    }
    params.push_back('}');
    std::pmr::string note = notification_json("at_mentioned", params);
    for (const Client& c : _init())
        if (c.is_websocket && send_hook) send_hook(c.conn_id, note);
    say(e, "sent to Claude Code");
}

} // namespace mcp
